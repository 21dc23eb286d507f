// The Pst handle on the sample files: which open and which are refused, what the maps hold, and every node of
// every readable sample read through its trees.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "api/error_json.hpp"
#include "file_format/pst/pst.hpp"
#include "ndb_fixture.hpp"
#include "refused_samples.hpp"
#include "samples.hpp"
#include "temp_env.hpp"

namespace {

using namespace velmor::test::ndb_fixture;
using velmor::api::to_json;
using velmor::test::expected_facts;
using velmor::test::read_file_bytes;
using velmor::test::readable_samples;
using velmor::test::sample_path;
using K = NdbError::Kind;
using P = PstError::Kind;

TEST(PstHandle, OpensEveryReadableSample) {
  for (const auto& name : readable_samples()) {
    auto pst = Pst::open(sample_path(name));
    ASSERT_TRUE(pst) << name << ": " << to_json(pst.error()).dump();
    EXPECT_EQ(pst->path(), sample_path(name));
    EXPECT_FALSE(pst->node_btree().empty()) << name;
    EXPECT_FALSE(pst->block_btree().empty()) << name;

    // Every folder and message that the independent reader lists is a node of the node B-tree. The file with
    // mismatching root references is compared with the reading of its repaired copy.
    const auto facts = name == "aspose-bref-mismatch.pst" ? expected_facts("aspose-bref-mismatch.brefs-fixed.json")
                                                          : expected_facts(name);
    std::size_t checked = 0;
    for (const auto* list : {&facts["folders"], &facts["messages"]}) {
      for (const auto& item : *list) {
        const NodeId nid{item["identifier"].get<std::uint32_t>()};
        EXPECT_TRUE(pst->node_btree().contains(nid)) << name << " " << nid.debug_text();
        ++checked;
      }
    }
    EXPECT_GT(checked, 1u) << name;
  }
}

TEST(PstHandle, RefusesWhatIsNotAUnicodePst) {
  struct Case {
    std::string file;
    PstError expected;
  };
  std::vector<Case> cases = {
      {"no-such-file.pst", PstError(P::FileNotFound)},
      {"EXPECTED", PstError(P::FileNotFound)},  // a folder
  };
  for (const auto& refused : velmor::test::refused_samples())
    cases.push_back({refused.file, PstError(P::FailedToReadHeader, refused.header_error)});
  for (const auto& c : cases) {
    auto pst = Pst::open(sample_path(c.file));
    ASSERT_FALSE(pst) << c.file;
    EXPECT_EQ(pst.error(), c.expected) << c.file << ": " << to_json(pst.error()).dump();
  }
  const TempFile empty({});
  EXPECT_EQ(Pst::open(empty.path()).error(), PstError(P::FailedToReadHeader, NdbError::io(TSIoError::unexpected_eof())));

  // A named pipe without a writer and a device: refused at once, neither waited on nor read.
  const velmor::test::TempFolder folder;
  const auto pipe = folder.path() / "pipe.pst";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::filesystem::path& other : {pipe, std::filesystem::path("/dev/zero")}) {
    auto pst = Pst::open(other);
    ASSERT_FALSE(pst) << other;
    EXPECT_EQ(pst.error(), PstError(P::FileNotFound)) << other;
  }
}

// Counts the internal blocks met at the roots of nodes' trees.
struct Forms {
  int xblocks = 0, xxblocks = 0, siblocks = 0, slblocks = 0;
};

void note_root(ReadingHead& reader, const BlockBTree& map, std::optional<BlockBid> bid, Forms& forms) {
  if (!bid || !bid->is_internal()) return;
  const auto& entry = map.at(*bid);
  ASSERT_TRUE(entry.bref.ib.seek_from_start(reader));
  const auto block = Block::read(reader, entry.bref.ib, entry.cb).value();
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        forms.xblocks += std::is_same_v<T, BlockPayload::XBlock>;
        forms.xxblocks += std::is_same_v<T, BlockPayload::XXBlock>;
        forms.siblocks += std::is_same_v<T, BlockPayload::SIBlock>;
        forms.slblocks += std::is_same_v<T, BlockPayload::SLBlock>;
      },
      block.payload.value);
}

TEST(PstHandle, EveryNodeOfEverySampleReads) {
  Forms forms;
  for (const auto& name : readable_samples()) {
    const auto pst = Pst::open(sample_path(name)).value();
    auto reader = pst.open_reader().value();
    const auto crypt = pst.header().b_crypt_method;
    std::size_t subnodes = 0;
    for (const auto& [nid, entry] : pst.node_btree()) {
      const auto node = pst.read_node(reader, nid).value();
      ASSERT_TRUE(node) << name << " " << nid.debug_text() << ": " << to_json(node.error()).dump();
      // Read by position, each block whole, it is the same node.
      EXPECT_EQ(pst.database().read_node(nid), node) << name << " " << nid.debug_text();
      note_root(reader, pst.block_btree(), entry.bid_data, forms);
      note_root(reader, pst.block_btree(), entry.bid_sub, forms);
      // Folders and messages are property contexts: decoded, their heap starts with the signature 0xEC.
      const auto type = nid.node_type().tag;
      if (type == NodeTypeTag::NormalFolder || type == NodeTypeTag::NormalMessage) {
        ASSERT_FALSE(node->data.empty()) << name << " " << nid.debug_text();
        ASSERT_GE(node->data[0].size(), 3u);
        EXPECT_EQ(node->data[0][2], 0xEC) << name << " " << nid.debug_text();
      }
      for (const auto& [sub_nid, sub_entry] : node->subnodes) {
        auto sub = Node::read(reader, sub_entry, pst.block_btree(), crypt);
        ASSERT_TRUE(sub) << name << " subnode " << sub_nid.debug_text() << ": " << to_json(sub.error()).dump();
        EXPECT_EQ(sub->nid, sub_nid);
        note_root(reader, pst.block_btree(), sub_entry.bid_data, forms);
        ++subnodes;
      }
    }
    EXPECT_GT(subnodes, 0u) << name;
  }
  // The samples hold multi-block data (XBLOCKs) and subnode lists; none of them is large enough for an XXBLOCK
  // or an SIBLOCK (see ReadsDataAndSubnodeTreesLaidOutInTheirDeepForms).
  EXPECT_GT(forms.xblocks, 20);
  EXPECT_GT(forms.slblocks, 100);
}

// A sample's bytes with the page at the node B-tree root changed by `edit`, written to a temporary file.
template <class Edit>
PstResult<Pst> open_with_nbt_root_edited(const std::string& sample, Edit edit) {
  auto bytes = as_bytes(read_file_bytes(sample_path(sample)));
  auto head = ReadingHead::over_borrowed(bytes);
  const auto header = Header::read(head).value();
  edit(bytes, header.root.bref_nbt.ib.value);
  const TempFile file(bytes);
  return Pst::open(file.path());
}

TEST(PstHandle, NodeTreeRootEdits) {
  // A free page map at the root is no error for the walk: the node map is empty.
  auto free_page_map = open_with_nbt_root_edited("pstsdk-sample1.pst", [](auto& bytes, std::uint64_t ib) {
    bytes[ib + 496] = bytes[ib + 497] = 0x85;
  });
  ASSERT_TRUE(free_page_map);
  EXPECT_TRUE(free_page_map->node_btree().empty());
  EXPECT_FALSE(free_page_map->block_btree().empty());

  auto unknown = open_with_nbt_root_edited("pstsdk-sample1.pst", [](auto& bytes, std::uint64_t ib) {
    bytes[ib + 496] = bytes[ib + 497] = 0x90;
  });
  EXPECT_EQ(unknown.error(), PstError(P::FailedToReadNodeBTree, K::UnknownPageType));

  // Truncated inside the node B-tree root page.
  auto truncated = open_with_nbt_root_edited("pstsdk-sample1.pst", [](auto& bytes, std::uint64_t ib) {
    bytes.resize(ib + 100);
  });
  EXPECT_EQ(truncated.error(), PstError(P::FailedToReadNodeBTree, NdbError::io(TSIoError::unexpected_eof())));
}

TEST(PstHandle, OfTwoEntriesForOneNodeTheLaterStays) {
  // Two leaves appended to a sample, both listing nid 0x21, under a new root that the header points to.
  auto bytes = as_bytes(read_file_bytes(sample_path("pstsdk-sample1.pst")));
  auto head = ReadingHead::over_borrowed(bytes);
  auto header = Header::read(head).value();
  const std::uint64_t base = (bytes.size() + 511) / 512 * 512;
  bytes.resize(base);
  const NodeBTreeLeafEntry first{NodeId{0x21}, BlockBid{4}, std::nullopt, std::nullopt};
  const NodeBTreeLeafEntry second{NodeId{0x21}, BlockBid{8}, std::nullopt, std::nullopt};
  const std::vector<Page> pages = {
      Page{Page::NodeBTreeIntermediate{1, 24, PageBid{0x9001}, ByteIndex{base},
                                       {{NodeId{0x21}, {PageBid{0x9005}, ByteIndex{base + 512}}},
                                        {NodeId{0x21}, {PageBid{0x9009}, ByteIndex{base + 1024}}}}}},
      Page{Page::NodeBTreeLeaf{32, PageBid{0x9005}, ByteIndex{base + 512}, {first}}},
      Page{Page::NodeBTreeLeaf{32, PageBid{0x9009}, ByteIndex{base + 1024}, {second}}},
  };
  for (const auto& page : pages) {
    const auto b = page_bytes(page);
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  header.root.bref_nbt = {PageBid{0x9001}, ByteIndex{base}};
  std::vector<std::uint8_t> header_bytes;
  header.write(header_bytes);
  std::copy(header_bytes.begin(), header_bytes.end(), bytes.begin());

  const TempFile file(bytes);
  const auto pst = Pst::open(file.path()).value();
  ASSERT_EQ(pst.node_btree().size(), 1u);
  EXPECT_EQ(pst.node_btree().at(NodeId{0x21}), second);
}

TEST(PstHandle, CopiesShareTheIndexAndTheFileOpenedOnce) {
  auto bytes = as_bytes(read_file_bytes(sample_path("pstsdk-sample1.pst")));
  std::optional<TempFile> file(std::in_place, bytes);
  const auto pst = Pst::open(file->path()).value();
  const Pst copy = pst;
  EXPECT_EQ(&copy.node_btree(), &pst.node_btree());
  EXPECT_EQ(&copy.block_btree(), &pst.block_btree());
  EXPECT_EQ(&copy.header(), &pst.header());
  {
    auto reader = copy.open_reader().value();
    EXPECT_TRUE(copy.read_node(reader, NodeId{0x21}).value());
    EXPECT_FALSE(copy.read_node(reader, NodeId{0xFFFFFFE0}));
  }
  EXPECT_EQ(&copy.database().source(), &pst.database().source());
  file.reset();  // the file is deleted after opening: the handle still holds it
  auto reader = copy.open_reader().value();
  EXPECT_TRUE(copy.read_node(reader, NodeId{0x21}).value());
  EXPECT_TRUE(copy.database().read_node(NodeId{0x21}).value());
}

TEST(PstHandle, OneHandleServesManyThreadsAtOnce) {
  // Every read goes to the one opened file by position: threads reading through one handle at the same time
  // must each get what a lone reader gets.
  const auto pst = Pst::open(sample_path("enron-lokay.pst")).value();
  std::vector<NodeId> nids;
  for (const auto& [nid, entry] : pst.node_btree()) nids.push_back(nid);
  std::vector<std::optional<NdbResult<Node>>> alone;
  for (const auto nid : nids) alone.push_back(pst.database().read_node(nid));

  constexpr std::size_t kThreads = 4;
  std::vector<std::size_t> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Pst copy = pst;
      for (std::size_t i = 0; i < nids.size(); ++i) {
        const auto k = (i + t * nids.size() / kThreads) % nids.size();  // each thread starts elsewhere
        if (copy.database().read_node(nids[k]) != alone[k]) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0u) << "thread " << t;
}

// Appends a whole B-tree holding `entries` to a PST image and returns its root's offset. Entries are sorted by
// key and packed `per_leaf` to a leaf page; intermediate pages hold 20 entries.
template <class Entry, class Leaf, class Intermediate, class Key>
ByteIndex append_tree(std::vector<std::uint8_t>& bytes, std::vector<Entry> entries, std::size_t per_leaf,
                      std::uint64_t& next_page_bid, Key (*key_of)(const Entry&)) {
  std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) { return key_of(a) < key_of(b); });
  auto append = [&bytes](const Page& page) {
    const auto b = page_bytes(page);
    bytes.insert(bytes.end(), b.begin(), b.end());
  };
  struct Ref {
    Key key;
    Bref<PageBid> bref;
  };
  std::vector<Ref> level;
  for (std::size_t first = 0; first < entries.size(); first += per_leaf) {
    Leaf leaf{static_cast<std::uint8_t>(Entry::kSize), PageBid{next_page_bid += 4}, ByteIndex{bytes.size()}, {}};
    leaf.entries.assign(entries.begin() + first, entries.begin() + std::min(entries.size(), first + per_leaf));
    level.push_back({key_of(leaf.entries.front()), {leaf.bid, leaf.ib}});
    append(Page{leaf});
  }
  for (std::uint8_t c_level = 1; level.size() > 1; ++c_level) {
    std::vector<Ref> upper;
    for (std::size_t first = 0; first < level.size(); first += 20) {
      Intermediate page{c_level, 24, PageBid{next_page_bid += 4}, ByteIndex{bytes.size()}, {}};
      for (std::size_t i = first; i < std::min(level.size(), first + 20); ++i)
        page.entries.push_back({level[i].key, level[i].bref});
      upper.push_back({level[first].key, {page.bid, page.ib}});
      append(Page{page});
    }
    level = std::move(upper);
  }
  return level.front().bref.ib;
}

NodeId node_key(const NodeBTreeLeafEntry& e) { return e.nid; }
BlockBid block_key(const BlockBTreeLeafEntry& e) { return e.bref.bid; }

TEST(PstHandle, ReadsDataAndSubnodeTreesLaidOutInTheirDeepForms) {
  // No sample is large enough for an XXBLOCK or an SIBLOCK. The node with the longest XBLOCK and the node
  // with the most subnodes of a real file are laid out again in those forms; they must read as before.
  const std::string name = "enron-lokay.pst";
  auto bytes = as_bytes(read_file_bytes(sample_path(name)));
  const auto pst = Pst::open(sample_path(name)).value();
  auto reader = pst.open_reader().value();

  std::optional<NodeBTreeLeafEntry> long_data, many_subnodes;
  std::vector<BlockBid> data_bids;
  std::size_t subnode_count = 0;
  for (const auto& [nid, entry] : pst.node_btree()) {
    if (entry.bid_data && entry.bid_data->is_internal()) {
      const auto& e = pst.block_btree().at(*entry.bid_data);
      ASSERT_TRUE(e.bref.ib.seek_from_start(reader));
      const auto block = Block::read(reader, e.bref.ib, e.cb).value();
      const auto& x = std::get<BlockPayload::XBlock>(block.payload.value);
      if (x.bids.size() > data_bids.size()) data_bids = x.bids, long_data = entry;
    }
    const auto node = pst.read_node(reader, nid).value().value();
    if (entry.bid_sub && node.subnodes.size() > subnode_count) subnode_count = node.subnodes.size(), many_subnodes = entry;
  }
  ASSERT_TRUE(long_data && many_subnodes);
  ASSERT_GE(data_bids.size(), 2u);
  ASSERT_GE(subnode_count, 2u);
  const auto original_data = pst.read_node(reader, long_data->nid).value().value();
  const auto original_subs = pst.read_node(reader, many_subnodes->nid).value().value();

  std::uint64_t next_bid = 0;
  for (const auto& [bid, e] : pst.block_btree()) next_bid = std::max(next_bid, bid.value);
  auto block_map = pst.block_btree();
  auto add_block = [&](BlockPayload payload) {
    next_bid = (next_bid + 4) & ~std::uint64_t{3};
    const BlockBid bid{next_bid | 2};
    bytes.resize((bytes.size() + 63) / 64 * 64);
    const Block block{std::move(payload), bid, ByteIndex{bytes.size()}};
    const auto b = block_bytes(block);
    block_map[bid] = {{bid, block.ib}, static_cast<std::uint16_t>(block.payload.size()), 1};
    bytes.insert(bytes.end(), b.begin(), b.end());
    return bid;
  };
  const std::size_t half = data_bids.size() / 2;
  const auto x1 = add_block(BlockPayload{BlockPayload::XBlock{0, {data_bids.begin(), data_bids.begin() + half}}});
  const auto x2 = add_block(BlockPayload{BlockPayload::XBlock{0, {data_bids.begin() + half, data_bids.end()}}});
  const auto xx = add_block(BlockPayload{BlockPayload::XXBlock{0, {x1, x2}}});
  std::vector<SubnodeLeafEntry> subs;
  for (const auto& [nid, e] : original_subs.subnodes) subs.push_back(e);
  const std::size_t middle = subs.size() / 2;
  const auto sl1 = add_block(BlockPayload{BlockPayload::SLBlock{{subs.begin(), subs.begin() + middle}}});
  const auto sl2 = add_block(BlockPayload{BlockPayload::SLBlock{{subs.begin() + middle, subs.end()}}});
  const auto si = add_block(BlockPayload{BlockPayload::SIBlock{{{subs.front().nid, sl1}, {subs[middle].nid, sl2}}}});

  auto node_map = pst.node_btree();
  node_map.at(long_data->nid).bid_data = xx;
  node_map.at(many_subnodes->nid).bid_sub = si;
  std::vector<NodeBTreeLeafEntry> nodes;
  for (const auto& [nid, e] : node_map) nodes.push_back(e);
  std::vector<BlockBTreeLeafEntry> blocks;
  for (const auto& [bid, e] : block_map) blocks.push_back(e);

  bytes.resize((bytes.size() + 511) / 512 * 512);
  std::uint64_t next_page_bid = pst.header().bid_next_p.value;
  auto header = pst.header();
  header.root.bref_nbt.ib = append_tree<NodeBTreeLeafEntry, Page::NodeBTreeLeaf, Page::NodeBTreeIntermediate>(
      bytes, nodes, 15, next_page_bid, node_key);
  header.root.bref_bbt.ib = append_tree<BlockBTreeLeafEntry, Page::BlockBTreeLeaf, Page::BlockBTreeIntermediate>(
      bytes, blocks, 20, next_page_bid, block_key);
  std::vector<std::uint8_t> header_bytes;
  header.write(header_bytes);
  std::copy(header_bytes.begin(), header_bytes.end(), bytes.begin());

  const TempFile file(bytes);
  const auto relaid = Pst::open(file.path()).value();
  EXPECT_EQ(relaid.node_btree().size(), pst.node_btree().size());
  EXPECT_EQ(relaid.block_btree().size(), pst.block_btree().size() + 6);
  auto relaid_reader = relaid.open_reader().value();
  EXPECT_EQ(relaid.read_node(relaid_reader, long_data->nid).value().value(), original_data);
  EXPECT_EQ(relaid.read_node(relaid_reader, many_subnodes->nid).value().value(), original_subs);
}

}  // namespace
