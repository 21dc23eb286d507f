// The node copy of the PST writer: whole sample files compacted with and without red messages read back the
// same through the reader (red messages gone, folder counts following what the folders hold), the copy is
// the same bytes each time, subnode trees are rebuilt with the right block kinds, and damaged sources (a
// subnode tree that leads back to itself, a very long parent chain, an encoding that is not read) give an
// error value or a sound copy, never a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "file_format/pst/byte_source.hpp"
#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/ltp/property_context.hpp"
#include "file_format/pst/utf8/ltp/table_context.hpp"
#include "file_format/pst/utf8/messaging/property_tags.hpp"
#include "file_format/pst/utf8/ndb/algorithm.hpp"
#include "file_format/pst/utf8/ndb/block.hpp"
#include "file_format/pst/utf8/ndb/node_database.hpp"
#include "file_format/pst/utf8/pst_mapper/pst_mapper.hpp"
#include "pst_compact/pst_compact.hpp"
#include "pst_structure_check.hpp"
#include "pst_walk/pst_walk.hpp"
#include "samples.hpp"
#include "temp_env.hpp"

namespace velmor::file_format::pst::utf8::pst_mapper {
namespace {

namespace fs = std::filesystem;
using bench::CountingLoader;
using bench::compact_pst;
using ndb::NodeId;
using nlohmann::ordered_json;

struct ScratchFile : test::ScratchFile {
  explicit ScratchFile(const std::string& tag) : test::ScratchFile("velmor-copy", tag) {}
};

// The node database of a PST file.
std::optional<ndb::NodeDatabase> open_database(const fs::path& path) {
  auto source = ByteSource::open_file(path);
  if (!source) return std::nullopt;
  auto reader = ReadingHead::over_source(*source);
  auto header = ndb::Header::read(reader);
  if (!header) return std::nullopt;
  auto db = ndb::NodeDatabase::read(*source, *header);
  if (!db) return std::nullopt;
  return std::move(*db);
}

// The walk's facts without the file's name and size.
ordered_json walked(const fs::path& path) {
  auto walk = bench::walk_pst(path);
  // The copy has another name and another size than its source, so this part could not compare
  // equal even when the contents do.
  walk.erase("file");
  return walk;
}

// The source's facts as the copy without `red` must give them: the red messages gone, and each folder's
// message count lowered by the red messages it listed.
ordered_json without_messages(ordered_json walk, const std::set<std::uint32_t>& red) {
  ordered_json kept = ordered_json::array();
  std::map<std::string, std::size_t> removed;  // folder path → red messages listed in it
  // The walk was passed by value, so messages can be moved out of it. The emptied list is replaced
  // below before the result is returned.
  for (auto& message : walk["messages"]) {
    const auto id = message["identifier"].get<std::uint32_t>();
    if (red.contains(id)) {
      // The path is turned into its JSON text to serve as a map key. The folder loop below makes
      // its key in the same way, and the two texts must match for the count to be lowered.
      ++removed[message["folder"].dump()];
    } else {
      kept.push_back(std::move(message));
    }
  }
  walk["messages"] = std::move(kept);
  for (auto& folder : walk["folders"]) {
    const auto found = removed.find(folder["path"].dump());
    // A folder with five messages of which two are red must show three. The numbers are unsigned,
    // which holds because the messages removed are among those the folder counted.
    if (found != removed.end()) folder["sub_messages"] = folder["sub_messages"].get<std::size_t>() - found->second;
  }
  return walk;
}

// One folder's counts as its property context, its row in the parent's hierarchy table and its contents
// table give them.
struct FolderCounts {
  std::optional<std::uint32_t> content = std::nullopt;
  std::optional<std::uint32_t> unread = std::nullopt;
  std::optional<std::uint32_t> row_content = std::nullopt;
  std::optional<std::uint32_t> row_unread = std::nullopt;
  std::size_t rows = 0;
  std::size_t unread_rows = 0;
  bool operator==(const FolderCounts&) const = default;
};

std::optional<std::uint32_t> le32_of(const ltp::LtpResult<std::vector<std::uint8_t>>& value) {
  // Fewer than four bytes cannot be a 32-bit number and count as no value; bytes after the fourth
  // are ignored.
  if (!value || value->size() < 4) return std::nullopt;
  const auto& v = *value;
  return static_cast<std::uint32_t>(v[0]) | (static_cast<std::uint32_t>(v[1]) << 8) |
         (static_cast<std::uint32_t>(v[2]) << 16) | (static_cast<std::uint32_t>(v[3]) << 24);
}

std::optional<ltp::TableContext> table_of(const ndb::NodeDatabase& db, NodeId nid) {
  auto node = db.read_node(nid);
  // The outer value is empty when reading failed and the inner one when the node does not exist.
  // Both have to be tested before the double dereference below.
  if (!node || !*node) return std::nullopt;
  auto table = ltp::TableContext::read(std::move(**node));
  if (!table) return std::nullopt;
  return std::move(*table);
}

std::map<std::uint32_t, FolderCounts> folder_counts(const ndb::NodeDatabase& db) {
  std::map<std::uint32_t, FolderCounts> out;
  for (const auto& [nid, entry] : db.node_btree()) {
    // Other node types are skipped, so the folder comparison covers ordinary folders only.
    if (nid.node_type().tag != ndb::NodeTypeTag::NormalFolder) continue;
    FolderCounts counts;
    if (auto node = db.read_node(nid); node && *node) {
      if (auto pc = ltp::PropertyContext::read(std::move(**node))) {
        counts.content = le32_of(pc->get_property(db, tags::kContentCount));
        counts.unread = le32_of(pc->get_property(db, tags::kContentUnreadCount));
      }
    }
    if (entry.nid_parent) {
      // A folder's hierarchy table has the folder's index with another type. For the parent 0x122
      // the index is 9, and 9 * 32 + 13 gives 0x12D. The table holds one row per child folder,
      // found by the child's node id.
      const auto parent_table = NodeId::from_node_type_and_index(ndb::NodeType{ndb::NodeTypeTag::HierarchyTable},
                                                                 entry.nid_parent->index());
      if (auto table = table_of(db, parent_table)) {
        if (auto matrix = table->get_matrix(db)) {
          if (const auto row = matrix->rows.find(nid.value); row != matrix->rows.end()) {
            counts.row_content = table->integer32_cell(row->second, tags::kContentCount);
            counts.row_unread = table->integer32_cell(row->second, tags::kContentUnreadCount);
          }
        }
      }
    }
    // The contents table is found in the same way, but from the folder's own index and not the
    // parent's.
    const auto contents = NodeId::from_node_type_and_index(ndb::NodeType{ndb::NodeTypeTag::ContentsTable}, nid.index());
    if (auto table = table_of(db, contents)) {
      if (auto matrix = table->get_matrix(db)) {
        counts.rows = matrix->rows.size();
        for (const auto& [row_id, row] : matrix->rows) {
          const auto flags = table->integer32_cell(row, ltp::PropertyId{0x0E07});
          // A clear bit 0 counts as unread. A row without the cell is left out, so it does not
          // pass for unread.
          if (flags && (*flags & 1u) == 0) ++counts.unread_rows;
        }
      }
    }
    out[nid.value] = counts;
  }
  return out;
}

// Some red messages of a sample: every third message, and every message of the folder that lists most.
std::set<std::uint32_t> pick_red(const ordered_json& walk) {
  std::set<std::uint32_t> red;
  std::map<std::string, std::size_t> per_folder;
  std::size_t i = 0;
  for (const auto& message : walk["messages"]) {
    // The counter starts at 0, so messages 0, 3, 6 and so on are picked, and a sample with a
    // single message still yields one.
    if (i++ % 3 == 0) red.insert(message["identifier"].get<std::uint32_t>());
    ++per_folder[message["folder"].dump()];
  }
  // Without messages there is no largest element, and the iterator dereferenced below would be the
  // end.
  if (per_folder.empty()) return red;
  const auto fullest = std::max_element(per_folder.begin(), per_folder.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& message : walk["messages"]) {
    // Making the fullest folder entirely red covers the case of a folder whose contents table
    // loses its last row. With equal sizes the folder whose path text sorts first is taken.
    if (message["folder"].dump() == fullest->first) red.insert(message["identifier"].get<std::uint32_t>());
  }
  return red;
}

// The result stops at 0 instead of wrapping: a count of 2 lowered by 5 gives 0. Stored counts can
// be smaller than the number of rows, so the case is possible.
std::uint32_t lowered(std::uint32_t count, std::uint32_t by) { return count > by ? count - by : 0; }

TEST(NodeCopy, EverySampleCompactedWithAndWithoutRedMessagesReadsBackTheSame) {
  std::size_t unread_counts_lowered = 0;  // rubymsg-200-recipients.pst holds an unread message
  for (const auto& name : test::readable_samples()) {
    SCOPED_TRACE(name);
    const fs::path source = test::sample_path(name);
    const ordered_json before = walked(source);
    const auto source_db = open_database(source);
    ASSERT_TRUE(source_db.has_value());

    // The picks are made once from the source's walk, while the run without red messages uses an
    // empty set and shows that the plain copy changes nothing.
    const std::set<std::uint32_t> picked = pick_red(before);
    for (const bool with_red : {false, true}) {
      SCOPED_TRACE(with_red ? "with red messages" : "without red messages");
      const std::set<std::uint32_t> red = with_red ? picked : std::set<std::uint32_t>{};
      std::unordered_set<NodeId> red_ids;
      for (const auto id : red) red_ids.insert(NodeId{id});
      ScratchFile copy(name);
      CountingLoader loader;
      const auto compacted = compact_pst(source, copy.path, red_ids, loader);
      ASSERT_TRUE(compacted.has_value()) << bench::pst_mapper_error_text(compacted.error());

      std::size_t kept_nodes = 0;
      // Red ids are left out of the loader's total from the start, so progress can reach its end
      // only when each remaining node has been reported once.
      for (const auto& [nid, entry] : source_db->node_btree()) kept_nodes += red_ids.contains(nid) ? 0 : 1;
      EXPECT_EQ(loader.total, kept_nodes);
      EXPECT_EQ(loader.done, kept_nodes);

      const auto report = test::check_pst_structure(copy.path);
      EXPECT_TRUE(report.ok()) << report.summary();
      EXPECT_EQ(walked(copy.path), without_messages(before, red));

      // The node B-tree keeps every node that is not red, with its parent and its number of subnodes.
      const auto copy_db = open_database(copy.path);
      ASSERT_TRUE(copy_db.has_value());
      EXPECT_EQ(copy_db->node_btree().size(), kept_nodes);
      for (const auto& [nid, entry] : source_db->node_btree()) {
        const auto found = copy_db->node_btree().find(nid);
        if (red_ids.contains(nid)) {
          EXPECT_EQ(found, copy_db->node_btree().end()) << nid.debug_text();
          continue;
        }
        ASSERT_NE(found, copy_db->node_btree().end()) << nid.debug_text();
        // The parent is compared as an id and is not looked up, so this also holds for a node
        // whose parent is not in the copy.
        EXPECT_EQ(found->second.nid_parent, entry.nid_parent);
        // A node without a subnode tree counts as having 0 subnodes, which lets both sides be
        // compared without a separate case for it.
        const auto subnodes_before = entry.bid_sub ? source_db->read_subnode_tree(*entry.bid_sub)->size() : 0;
        const auto subnodes_after = found->second.bid_sub ? copy_db->read_subnode_tree(*found->second.bid_sub)->size() : 0;
        EXPECT_EQ(subnodes_after, subnodes_before) << nid.debug_text();
      }

      // Each folder's stored counts fall by the red messages it listed, in its own properties and in its
      // parent's hierarchy table; a folder whose counts agreed with its contents table still agrees.
      const auto counts_before = folder_counts(*source_db);
      const auto counts_after = folder_counts(*copy_db);
      for (const auto& [folder, old] : counts_before) {
        SCOPED_TRACE(folder);
        const auto& now = counts_after.at(folder);
        // The expected fall is taken from the rows that went from the contents table, not from the
        // set of red ids. Should the copy gain rows, the unsigned difference becomes a huge number
        // and the comparisons below fail.
        const auto gone = static_cast<std::uint32_t>(old.rows - now.rows);
        const auto gone_unread = static_cast<std::uint32_t>(old.unread_rows - now.unread_rows);
        if (!with_red) {
          EXPECT_EQ(gone, 0u);
        }
        auto expect_lowered = [](std::optional<std::uint32_t> was, std::optional<std::uint32_t> is, std::uint32_t by) {
          // A count that was absent has to stay absent, as the copy must not invent one. The
          // assertion leaves only this lambda, so the other counts are still compared.
          ASSERT_EQ(was.has_value(), is.has_value());
          if (was) {
            EXPECT_EQ(*is, lowered(*was, by));
          }
        };
        expect_lowered(old.content, now.content, gone);
        expect_lowered(old.row_content, now.row_content, gone);
        expect_lowered(old.unread, now.unread, gone_unread);
        // This counts only folders where an unread message really went, so that the final check
        // shows the lowering of unread counts was exercised and not just compared at 0.
        if (old.unread && gone_unread > 0) ++unread_counts_lowered;
        expect_lowered(old.row_unread, now.row_unread, gone_unread);
        // A missing count never equals a number, so folders without one are skipped. Only folders
        // that agreed in the source are held to it, since a sample may hold counts that were wrong
        // to begin with.
        if (old.content == old.rows) {
          EXPECT_EQ(now.content, now.rows);
        }
        if (old.unread == old.unread_rows) {
          EXPECT_EQ(now.unread, now.unread_rows);
        }
      }
    }
  }
  EXPECT_GT(unread_counts_lowered, 0u);
}

TEST(NodeCopy, AContentsTableWhoseRowsAllGoRedKeepsItsRowSubnodeWithoutData) {
  const fs::path source = test::sample_path("enron-lokay.pst");
  const auto source_db = open_database(source);
  ASSERT_TRUE(source_db.has_value());
  // The contents table with the most rows held in a subnode.
  std::optional<NodeId> table_id;
  std::size_t most = 0;
  for (const auto& [nid, entry] : source_db->node_btree()) {
    if (nid.node_type().tag != ndb::NodeTypeTag::ContentsTable) continue;
    const auto table = table_of(*source_db, nid);
    // The rows reference is either absent, in the table's own heap, or a node id, which means a
    // subnode. Only the last form leaves a subnode behind when the rows go.
    if (!table || !table->table_context_info.hnid_rows || !table->table_context_info.hnid_rows->node_id()) continue;
    if (table->row_ids().size() > most) {
      most = table->row_ids().size();
      table_id = nid;
    }
  }
  ASSERT_TRUE(table_id.has_value());
  const auto before = table_of(*source_db, *table_id);
  const NodeId rows_subnode = *before->table_context_info.hnid_rows->node_id();
  std::unordered_set<NodeId> red;
  // The row ids of a contents table are the node ids of the messages it lists, so they serve
  // directly as the red set and empty the table.
  for (const auto row : before->row_ids()) red.insert(NodeId{row});

  ScratchFile copy("all-red");
  CountingLoader loader;
  ASSERT_TRUE(compact_pst(source, copy.path, red, loader).has_value());
  EXPECT_TRUE(test::check_pst_structure(copy.path).ok());
  const auto copy_db = open_database(copy.path);
  ASSERT_TRUE(copy_db.has_value());
  const auto after = table_of(*copy_db, *table_id);
  ASSERT_TRUE(after.has_value());
  // The table itself must say that it has no rows, while the subnode that held them is still
  // listed with its data block gone. The lookup below uses the id remembered from the source.
  EXPECT_FALSE(after->table_context_info.hnid_rows.has_value());
  EXPECT_TRUE(after->row_ids().empty());
  const auto subnode = after->subnodes.find(rows_subnode);
  ASSERT_NE(subnode, after->subnodes.end());
  EXPECT_FALSE(subnode->second.bid_data.has_value());
}

TEST(NodeCopy, TheSameSourceGivesTheSameBytes) {
  const fs::path source = test::sample_path("enron-lokay.pst");
  // The id is 65537 * 32 + 4, a message by its type bits. A non-empty red set makes the comparison
  // cover rewritten tables as well as plain copies.
  const std::unordered_set<NodeId> red = {NodeId{2097188}};
  ScratchFile first("first");
  ScratchFile second("second");
  CountingLoader loader;
  ASSERT_TRUE(compact_pst(source, first.path, red, loader).has_value());
  // Both runs write to different files from the same source, so a difference could only come from
  // the copy itself, for example from the order in which a hash table is walked.
  ASSERT_TRUE(compact_pst(source, second.path, red, loader).has_value());
  EXPECT_TRUE(test::read_file_bytes(first.path) == test::read_file_bytes(second.path));
}

// A copy of the sample whose header counts its next block and page ids from other values (the header's
// CRCs made again).
void write_with_next_ids(const fs::path& sample, const fs::path& to, std::uint64_t bid_next_b, std::uint64_t bid_next_p) {
  auto bytes = test::read_file_bytes(sample);
  auto reader = ReadingHead::over_borrowed(bytes);
  auto header = ndb::Header::read(reader);
  ASSERT_TRUE(header.has_value());
  header->bid_next_b = ndb::BlockBid{bid_next_b};
  header->bid_next_p = ndb::PageBid{bid_next_p};
  std::vector<std::uint8_t> written;
  // Writing the parsed header makes its CRCs fit the new ids. Its bytes then replace the start of
  // the file, and everything behind them, blocks and pages with their old ids included, stays as
  // it was.
  header->write(written);
  std::copy(written.begin(), written.end(), bytes.begin());
  std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Block id 0 means "no block": a source whose bidNextB is below 4 gives a copy whose ids start at 4 and that
// reads as the source does; one whose ids would pass 2^64 - 4 (blocks or pages) is refused before the copy is
// created.
TEST(NodeCopy, BlockIdsStartAtFourAndACopyWhoseIdsWouldPassTheLastOneIsRefused) {
  const fs::path sample = test::sample_path("pstsdk-sample1.pst");
  const auto source_db = open_database(sample);
  ASSERT_TRUE(source_db.has_value());
  const std::uint64_t bid_next_p = source_db->header().bid_next_p.value;
  // The expected walk comes from the unchanged sample, because altered next ids must not show in
  // the contents.
  const ordered_json expected = walked(sample);
  struct Case {
    const char* name;
    std::uint64_t bid_next_b;
    std::uint64_t bid_next_p;
    bool copied;
  };
  // Block ids go up in steps of 4, since the low two bits carry marks. From 2^64 - 64 that leaves
  // 16 ids up to 2^64 - 4, fewer than this copy needs, and starting at the last id leaves one. The
  // 0x4000 in the page cases keeps block ids well out of the way.
  for (const Case& k : {Case{"bidNextB 0", 0, bid_next_p, true}, Case{"bidNextB 1", 1, bid_next_p, true},
                        Case{"bidNextB 3", 3, bid_next_p, true}, Case{"bidNextP 0", 0x4000, 0, true},
                        Case{"bidNextB 2^64 - 64", ~std::uint64_t{63}, bid_next_p, false},
                        Case{"bidNextB 2^64 - 4", kLastId, bid_next_p, false},
                        Case{"bidNextP 2^64 - 16", 0x4000, ~std::uint64_t{15}, false}}) {
    SCOPED_TRACE(k.name);
    ScratchFile source("next-ids");
    write_with_next_ids(sample, source.path, k.bid_next_b, k.bid_next_p);
    ScratchFile copy("next-ids-copy");
    CountingLoader loader;
    const auto compacted = compact_pst(source.path, copy.path, {}, loader);
    if (!k.copied) {
      ASSERT_FALSE(compacted.has_value());
      EXPECT_EQ(compacted.error().kind, PstMapperError::Kind::BlockOrPageIdsRunOut);
      // No file and a loader that was never given a total show that the ids are counted before any
      // work starts.
      EXPECT_FALSE(fs::exists(copy.path));
      EXPECT_EQ(loader.total, 0u);
      continue;
    }
    ASSERT_TRUE(compacted.has_value()) << bench::pst_mapper_error_text(compacted.error());
    const auto report = test::check_pst_structure(copy.path);
    EXPECT_TRUE(report.ok()) << report.summary();
    const auto db = open_database(copy.path);
    ASSERT_TRUE(db.has_value());
    std::uint64_t lowest = ~std::uint64_t{0};
    for (const auto& [bid, entry] : db->block_btree()) lowest = std::min(lowest, bid.value);
    // The low two bits are masked because the first block may be an internal one, whose id has bit
    // 1 set. A bidNextB of 3 masks to 0 and is raised to 4, while 0x4000 is kept as it is.
    EXPECT_EQ(lowest & ~std::uint64_t{3}, std::max<std::uint64_t>(k.bid_next_b & ~std::uint64_t{3}, 4));
    EXPECT_GE(db->header().bid_next_p.value, 2u);
    EXPECT_EQ(walked(copy.path), expected);
  }
}

// A source written with the writer itself, node by node, for the shapes real files do not have.
class SourceFile {
 public:
  // The intended order of calls is to add blocks, register the nodes that name them, call finish
  // once and then read the path. The ids start at 0x100, so tests can tell in advance which id a
  // block will get.
  explicit SourceFile(std::uint8_t crypt_method = 1) : file_("source") {
    ndb::Header header;
    header.bid_next_b = ndb::BlockBid{0x100};
    header.bid_next_p = ndb::PageBid{0x100};
    header.rgnid.fill(0x400);
    // The file is always built with method 1, and the method asked for is kept aside until finish
    // sets it in the header.
    header.b_crypt_method = ndb::HeaderBCryptMethod::from_byte(1);
    auto writer = PstFileWriter::create_new(file_.path);
    EXPECT_TRUE(writer.has_value());
    mapper_.emplace(header, std::move(*writer));
    crypt_method_ = crypt_method;
  }

  PstMapper& m() { return *mapper_; }
  const fs::path& path() const { return file_.path; }
  // The id the next internal block will get.
  ndb::BlockBid next_internal_bid() const { return ndb::BlockBid{(mapper_->header().bid_next_b.value & ~3ull) | 2}; }

  ndb::BlockBid data(std::uint8_t fill) {
    // One chunk of 100 bytes makes one data block. The outer value tells whether the write worked
    // and the inner one whether there is a block, hence the double dereference.
    auto bid = m().add_data_blocks_to_pst({Bytes(100, fill)});
    EXPECT_TRUE(bid.has_value() && bid->has_value());
    return **bid;
  }

  void finish() {
    ASSERT_TRUE(m().finish_pst().has_value());
    // Destroying the mapper, and the writer it owns, comes before the file is read again below.
    // After this m() must not be called, because there is no mapper left to refer to.
    mapper_.reset();
    if (crypt_method_ != 1) {
      // The writer always writes the permute encoding; another method is set in the finished header, whose
      // CRCs are then made again.
      auto bytes = test::read_file_bytes(file_.path);
      auto reader = ReadingHead::over_borrowed(bytes);
      auto header = ndb::Header::read(reader);
      ASSERT_TRUE(header.has_value());
      header->b_crypt_method = ndb::HeaderBCryptMethod::from_byte(crypt_method_);
      std::vector<std::uint8_t> written;
      header->write(written);
      // Only the header changes. The blocks stay in the encoding they were written in, so such a
      // file can test nothing beyond the refusal by method.
      std::copy(written.begin(), written.end(), bytes.begin());
      std::ofstream(file_.path, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }

 private:
  ScratchFile file_;
  std::optional<PstMapper> mapper_;
  std::uint8_t crypt_method_ = 1;
};

// Node ids of a type the copy stores as read.
NodeId plain_node(std::uint32_t index) { return NodeId::from_node_type_and_index(ndb::NodeType{ndb::NodeTypeTag::AssocMessage}, index); }
NodeId plain_subnode(std::uint32_t index) { return NodeId::from_node_type_and_index(ndb::NodeType{ndb::NodeTypeTag::Ltp}, index); }

TEST(NodeCopy, GathersUpTo340SubnodesInOneSlBlockAndMoreUnderOneSiBlock) {
  // 340 entries of 24 bytes and an 8-byte header make 8168 bytes. Entry 341 would bring the block
  // to 8192 bytes, so the tree needs a second SLBLOCK and a block above the two.
  for (const std::size_t count : {std::size_t{340}, std::size_t{341}}) {
    SCOPED_TRACE(count);
    SourceFile source;
    std::vector<ndb::SubnodeLeafEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
      // The fill byte is the index modulo 256, so subnode 339 holds 339 - 256 = 83. The check at
      // the end makes its expected bytes with the same cast.
      entries.push_back({plain_subnode(static_cast<std::uint32_t>(i + 1)), source.data(static_cast<std::uint8_t>(i)), std::nullopt});
    }
    std::vector<ndb::SubnodeIntermediateEntry> leaves;
    // 341 entries are cut into 340 and 1, and 340 into a single piece.
    for (std::size_t first = 0; first < entries.size(); first += 340) {
      const std::size_t last = std::min(entries.size(), first + 340);
      auto bid = source.m().add_block_to_pst(
          ndb::BlockPayload{ndb::BlockPayload::SLBlock{{entries.begin() + first, entries.begin() + last}}});
      ASSERT_TRUE(bid.has_value());
      // An entry of the upper block carries the first node id of the leaf it names. The entries
      // were made in rising id order, so the keys rise too.
      leaves.push_back({entries[first].nid, *bid});
    }
    ndb::BlockBid sub = leaves.front().bid;
    // With a single leaf the node names the SLBLOCK directly, with no upper block of one entry.
    if (leaves.size() > 1) sub = *source.m().add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::SIBlock{leaves}});
    ASSERT_TRUE(source.m().register_top_level_node({plain_node(1), std::nullopt, sub, plain_node(1)}).has_value());
    source.finish();

    ScratchFile copy("subnodes");
    CountingLoader loader;
    const auto compacted = compact_pst(source.path(), copy.path, {}, loader);
    ASSERT_TRUE(compacted.has_value()) << bench::pst_mapper_error_text(compacted.error());
    EXPECT_TRUE(test::check_pst_structure(copy.path).ok());
    // The subnodes are not reported one by one: the loader counts top-level nodes, and there is
    // one.
    EXPECT_EQ(loader.done, 1u);

    const auto db = open_database(copy.path);
    ASSERT_TRUE(db.has_value());
    const auto& entry = db->node_btree().at(plain_node(1));
    ASSERT_TRUE(entry.bid_sub.has_value());
    const auto& root = db->block_btree().at(*entry.bid_sub);
    // The root block is read raw, because the subnode tree reader gives the same list whether or
    // not an upper block stands above the leaves.
    auto block = ndb::Block::read_at(db->source(), root.bref.ib, root.cb);
    ASSERT_TRUE(block.has_value());
    if (count == 340) {
      ASSERT_TRUE(std::holds_alternative<ndb::BlockPayload::SLBlock>(block->payload.value));
      EXPECT_EQ(root.cb, 8168);
    } else {
      ASSERT_TRUE(std::holds_alternative<ndb::BlockPayload::SIBlock>(block->payload.value));
      EXPECT_EQ(std::get<ndb::BlockPayload::SIBlock>(block->payload.value).entries.size(), 2u);
    }
    auto subnodes = db->read_subnode_tree(*entry.bid_sub);
    ASSERT_TRUE(subnodes.has_value());
    ASSERT_EQ(subnodes->size(), count);
    // Steps of 113 look at the entries 0, 113, 226 and 339, which include the first and the last
    // one of the full leaf.
    for (std::size_t i = 0; i < count; i += 113) {
      auto data = db->read_data_tree(*subnodes->at(entries[i].nid).bid_data);
      ASSERT_TRUE(data.has_value());
      EXPECT_EQ(*data, (std::vector<Bytes>{Bytes(100, static_cast<std::uint8_t>(i))}));
    }
  }
}

TEST(NodeCopy, ContextsThatDoNotParseAreCopiedAsReadAndNamedToTheLoaderAndAChildOfARedMessageStays) {
  SourceFile source;
  const NodeId folder = NodeId::from_node_type_and_index(ndb::NodeType{ndb::NodeTypeTag::NormalFolder}, 0x40);
  const NodeId broken = NodeId::from_node_type_and_index(ndb::NodeType{ndb::NodeTypeTag::NormalMessage}, 0x41);
  const NodeId red = NodeId::from_node_type_and_index(ndb::NodeType{ndb::NodeTypeTag::NormalMessage}, 0x42);
  const NodeId child_of_red = plain_node(0x43);
  // 100 bytes of 0x55 are no heap-on-node (its signature byte would be 0xEC).
  const ndb::BlockBid garbage = source.data(0x55);
  // The folder named as parent is never registered, and three nodes share one garbage block.
  // Neither keeps the source from being copied.
  ASSERT_TRUE(source.m().register_top_level_node({broken, garbage, std::nullopt, folder}).has_value());
  ASSERT_TRUE(source.m().register_top_level_node({red, garbage, std::nullopt, folder}).has_value());
  // This node's parent is the red message. The copy keeps the node and its parent id, although
  // that id then names nothing in the copy.
  ASSERT_TRUE(source.m().register_top_level_node({child_of_red, source.data(3), std::nullopt, red}).has_value());
  const NodeId broken_table = NodeId::from_node_type_and_index(ndb::NodeType{ndb::NodeTypeTag::HierarchyTable}, 0x44);
  ASSERT_TRUE(source.m().register_top_level_node({broken_table, garbage, std::nullopt, folder}).has_value());
  source.finish();

  ScratchFile copy("as-read");
  CountingLoader loader;
  // Capturing starts right before the call and ends right after it, and the flush moves text still
  // in the C library's buffer into the capture, where it would otherwise be missed.
  testing::internal::CaptureStdout();
  const auto compacted = compact_pst(source.path(), copy.path, {red}, loader);
  std::fflush(stdout);
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(compacted.has_value()) << bench::pst_mapper_error_text(compacted.error());
  // The line reaches the caller's loader; the writer prints nothing itself.
  EXPECT_EQ(loader.copied_as_read, (std::vector<std::string>{"Failed PropertyContext " + broken.debug_text(),
                                                              "Failed TableContext " + broken_table.debug_text()}));
  EXPECT_EQ(printed, "");
  // Four nodes were registered and one is red.
  EXPECT_EQ(loader.total, 3u);
  const auto db = open_database(copy.path);
  ASSERT_TRUE(db.has_value());
  EXPECT_FALSE(db->node_btree().contains(red));
  ASSERT_TRUE(db->node_btree().contains(child_of_red));
  EXPECT_EQ(db->node_btree().at(child_of_red).nid_parent, red);
  // The node that did not parse is still there, with its 100 bytes unchanged.
  EXPECT_EQ(*db->read_data_tree(*db->node_btree().at(broken).bid_data), (std::vector<Bytes>{Bytes(100, 0x55)}));
}

// Damaged copies of pstsdk-sample1.pst: bytes of its node B-tree leaves overwritten (page CRCs are not
// checked), or bytes of one block's payload overwritten with the block's CRC made again, so that the damage
// reaches the node copy and the context parsers. Each copy gives an error value or a copy that passes the
// structural check.
TEST(NodeCopy, ADamagedSourceGivesAnErrorOrASoundCopy) {
  const fs::path sample = test::sample_path("pstsdk-sample1.pst");
  const auto original = test::read_file_bytes(sample);
  const auto db = open_database(sample);
  ASSERT_TRUE(db.has_value());
  std::vector<std::size_t> leaves;  // node B-tree leaf pages: ptype 0x81 twice, cLevel 0
  for (std::size_t at = 0; at + 512 <= original.size(); at += 512) {
    // Pages are looked for at each multiple of 512, and the loop's bound keeps byte 497 inside the
    // file even when the last stretch is short.
    if (original[at + 496] == 0x81 && original[at + 497] == 0x81 && original[at + 491] == 0) leaves.push_back(at);
  }
  ASSERT_FALSE(leaves.empty());
  std::vector<ndb::BlockBTreeLeafEntry> blocks;
  for (const auto& [bid, entry] : db->block_btree()) blocks.push_back(entry);
  // With the blocks in id order a seed picks the same block on each run, whatever order the map
  // gives them in.
  std::sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.bref.bid < b.bref.bid; });

  int copied = 0;
  int refused = 0;
  for (unsigned seed = 0; seed < 80; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Each round has a generator of its own, so the seed in the trace is enough to repeat one
    // failing round alone.
    std::mt19937 random(seed);
    auto bytes = original;
    const unsigned count = 1 + random() % 8;
    if (seed % 2 == 0) {
      const std::size_t page = leaves[random() % leaves.size()];
      // Only the first 480 bytes are hit, the room of fifteen 32-byte entries. The count, the
      // level and the trailer stay intact, so the page is still taken for a leaf and the damage
      // lands in its entries.
      for (unsigned i = 0; i < count; ++i) bytes[page + random() % 480] = static_cast<unsigned char>(random());
    } else {
      const auto& block = blocks[random() % blocks.size()];
      const std::size_t begin = block.bref.ib.value;
      for (unsigned i = 0; i < count; ++i) bytes[begin + random() % block.cb] = static_cast<unsigned char>(random());
      // The CRC is taken after the damage and over the block's own bytes without the padding. With
      // the old value the block could be refused for its checksum before anything looked at its
      // contents.
      const std::uint32_t crc = ndb::compute_cyclic_redundancy_check(
          std::span<const std::uint8_t>(bytes.data() + begin, block.cb));
      const std::size_t trailer = begin + block.cb + ndb::block_padding(block.cb);
      // The CRC stands four bytes into the trailer, low byte first, and the trailer starts after
      // the padding and not right after the data.
      for (std::size_t k = 0; k < 4; ++k) bytes[trailer + 4 + k] = static_cast<unsigned char>(crc >> (8 * k));
    }
    ScratchFile damaged("damaged");
    std::ofstream(damaged.path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ScratchFile copy("damaged-copy");
    CountingLoader loader;
    const auto compacted = compact_pst(damaged.path, copy.path, {}, loader);
    if (compacted) {
      ++copied;
      const auto report = test::check_pst_structure(copy.path);
      EXPECT_TRUE(report.ok()) << report.summary();
      // A copy that succeeds must have reported each node it announced, so a node dropped silently
      // would show here.
      EXPECT_EQ(loader.done, loader.total);
    } else {
      ++refused;
    }
  }
  // Both outcomes occur, so both paths were taken.
  EXPECT_GT(copied, 0);
  EXPECT_GT(refused, 0);
}

TEST(NodeCopy, ASubnodeTreeThatLeadsBackToItselfIsAnError) {
  SourceFile source;
  const ndb::BlockBid data = source.data(7);
  // The SLBLOCK's one subnode names the SLBLOCK itself as its subnode tree.
  const ndb::BlockBid self = source.next_internal_bid();
  auto written = source.m().add_block_to_pst(
      ndb::BlockPayload{ndb::BlockPayload::SLBlock{{{plain_subnode(1), data, self}}}});
  ASSERT_TRUE(written.has_value());
  ASSERT_EQ(*written, self);
  ASSERT_TRUE(source.m().register_top_level_node({plain_node(1), data, self, plain_node(1)}).has_value());
  source.finish();

  ScratchFile copy("self");
  CountingLoader loader;
  const auto compacted = compact_pst(source.path(), copy.path, {}, loader);
  ASSERT_FALSE(compacted.has_value());
  EXPECT_EQ(compacted.error().kind, PstMapperError::Kind::SubnodeTreeLoops);
  // The loop is found while the only node is being copied, so no node is reported as done.
  EXPECT_EQ(loader.done, 0u);
}

TEST(NodeCopy, AParentChainOf100000NodesIsCopiedChildrenFirst) {
  constexpr std::uint32_t kChain = 100000;
  SourceFile source;
  const ndb::BlockBid data = source.data(1);
  // Node i's parent is node i + 1; the last one names the first, closing a loop.
  for (std::uint32_t i = 1; i <= kChain; ++i) {
    // Node 100000 names node 1, so the chain is a ring without a top. A copy that made a nested
    // call per link would go 100000 deep, and one that waited for a node without a parent would
    // never start.
    const NodeId parent = plain_node(i == kChain ? 1 : i + 1);
    // Only the first node has data and the others have neither data nor subnodes, which keeps the
    // source small.
    ASSERT_TRUE(source.m().register_top_level_node({plain_node(i), i == 1 ? std::optional(data) : std::nullopt,
                                                    std::nullopt, parent}).has_value());
  }
  source.finish();

  ScratchFile copy("chain");
  CountingLoader loader;
  const auto compacted = compact_pst(source.path(), copy.path, {}, loader);
  ASSERT_TRUE(compacted.has_value()) << bench::pst_mapper_error_text(compacted.error());
  EXPECT_EQ(loader.total, kChain);
  EXPECT_EQ(loader.done, kChain);
  const auto db = open_database(copy.path);
  ASSERT_TRUE(db.has_value());
  ASSERT_EQ(db->node_btree().size(), kChain);
  // The ring is kept as it was: the copy stores the parent ids and does not cut the link that
  // closes it.
  EXPECT_EQ(db->node_btree().at(plain_node(kChain)).nid_parent, plain_node(1));
  EXPECT_EQ(*db->read_data_tree(*db->node_btree().at(plain_node(1)).bid_data), (std::vector<Bytes>{Bytes(100, 1)}));
}

TEST(NodeCopy, ASourceInAnEncodingNotReadIsRefusedBeforeAnythingIsWritten) {
  for (const std::uint8_t method : {std::uint8_t{2}, std::uint8_t{0x10}}) {
    SCOPED_TRACE(int{method});
    // The blocks inside are in the usual encoding and only the header names the other method, so
    // the refusal has to come from the header alone.
    SourceFile source(method);
    ASSERT_TRUE(source.m().register_top_level_node({plain_node(1), source.data(1), std::nullopt, plain_node(1)}).has_value());
    source.finish();

    auto file = ByteSource::open_file(source.path());
    ASSERT_TRUE(file.has_value());
    auto reader = ReadingHead::over_source(*file);
    auto header = ndb::Header::read(reader);
    if (!header) {
      // A method the header does not accept is refused there, which is earlier still.
      continue;
    }
    // The compaction refuses it before the destination is created...
    ScratchFile out("crypt");
    CountingLoader loader;
    const auto compacted = compact_pst(source.path(), out.path, {}, loader);
    ASSERT_FALSE(compacted.has_value());
    // std::get throws if the payload holds another type, so this also checks that the error of the
    // node database is carried inside the mapper's own.
    EXPECT_EQ(std::get<ndb::NdbError>(compacted.error().payload).kind, ndb::NdbError::Kind::BCryptMethodNotImplementedYet);
    EXPECT_FALSE(fs::exists(out.path));
    EXPECT_EQ(loader.total, 0u);

    // ...and the node copy itself before a block is read or written.
    auto db = ndb::NodeDatabase::read(*file, *header);
    // The database itself opens, since its B-trees can be read without decoding any block data.
    ASSERT_TRUE(db.has_value());
    auto writer = PstFileWriter::create_new(out.path);
    ASSERT_TRUE(writer.has_value());
    // Calling the mapper directly passes by the check in compact_pst, which would otherwise hide
    // whether the node copy has one of its own.
    PstMapper mapper(*header, std::move(*writer));
    const auto copied = mapper.add_top_level_nodes_to_pst(*db, {}, loader);
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(std::get<ndb::NdbError>(copied.error().payload).kind, ndb::NdbError::Kind::BCryptMethodNotImplementedYet);
    EXPECT_TRUE(mapper.block_btree_entries().empty());
    EXPECT_EQ(loader.total, 0u);
    // The file exists this time because the writer was created above, but nothing has been put
    // into it.
    EXPECT_EQ(fs::file_size(out.path), 0u);
  }
}

}  // namespace
}  // namespace velmor::file_format::pst::utf8::pst_mapper
