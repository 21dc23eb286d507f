// The PST writer: span layout and map pages, first-fit block placement, data trees and their deduplication,
// reference counts, the two B-trees, the density list and the header; every written file passes the
// structural check, and the check itself catches broken files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <numeric>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/ndb/algorithm.hpp"
#include "file_format/pst/utf8/ndb/block.hpp"
#include "file_format/pst/utf8/ndb/header.hpp"
#include "file_format/pst/utf8/ndb/page.hpp"
#include "file_format/pst/utf8/pst_mapper/pst_mapper.hpp"
#include "pst_structure_check.hpp"
#include "samples.hpp"

namespace velmor::file_format::pst::utf8::pst_mapper {
namespace {

namespace fs = std::filesystem;
using test::check_pst_structure;

// The process id keeps test processes that run side by side apart, and the atomic counter does the
// same for calls within one process. The function only builds a name and creates nothing, so
// PstFileWriter::create_new, which refuses an existing file, can take the path.
fs::path scratch_path() {
  static std::atomic<int> counter{0};
  const fs::path dir = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  return dir / ("velmor-mapper-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".pst");
}

Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Since 31 is odd, the bytes repeat only after 256 positions, and two seeds that differ as bytes
// give different data at the same index. pattern(3, 1) is 1, 32, 63. Being computed, the expected
// data can be built again for a comparison instead of being kept.
Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return b;
}

// The shift leaves the low five bits for the node type, so node(1, ...) has id 0x24 and node(2,
// ...) 0x44, and ids rise with the index. The parent is 0x22 for all of them.
ndb::NodeBTreeLeafEntry node(std::uint32_t index, std::optional<ndb::BlockBid> data,
                             std::optional<ndb::BlockBid> sub = std::nullopt) {
  return {ndb::NodeId{(index << 5) | 0x04}, data, sub, ndb::NodeId{(1u << 5) | 0x02}};
}

// A writer on a fresh file, started from a source header with odd counters, finished as the export does it.
class Written {
 public:
  Written() : path_(scratch_path()) {
    ndb::Header source;
    source.bid_next_b = ndb::BlockBid{0x1237};  // the two low bits are cleared for the first id
    source.bid_next_p = ndb::PageBid{0x500};
    // The counters start well above zero, so a test can tell counting on from the source apart
    // from starting afresh.
    source.dw_unique = 1000;
    source.rgnid.fill(0x400);
    // The source says method 0, while the finished header must say Permute: the written file's
    // method does not come from the source.
    source.b_crypt_method = ndb::HeaderBCryptMethod::from_byte(0);
    auto writer = PstFileWriter::create_new(path_);
    EXPECT_TRUE(writer.has_value());
    mapper_.emplace(source, std::move(*writer));
  }
  ~Written() {
    // The mapper has taken over the writer, so it is destroyed before the file is removed; left to
    // member destruction it would go after this body. The error_code overload keeps a failed
    // removal from throwing out of a destructor.
    mapper_.reset();
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  PstMapper& m() { return *mapper_; }
  const fs::path& path() const { return path_; }

  // Call this before page_at or data_of, which read the file from disk and need its trees and
  // header. A failed ASSERT leaves only this helper, so the calling test carries on.
  void finish() {
    ASSERT_TRUE(m().finish_pst().has_value());
  }

  // Reads one page of the written file.
  ndb::Page page_at(ndb::ByteIndex ib) const {
    // A reader opened for this call sees what is in the file, not what the mapper remembers. It
    // has to stand at the page before the read, although the offset is passed as well.
    auto reader = ReadingHead::open_file(path_);
    EXPECT_TRUE(reader.has_value());
    EXPECT_TRUE(reader->seek_from_start(ib.value).has_value());
    auto page = ndb::Page::read(*reader, ib);
    EXPECT_TRUE(page.has_value());
    return *page;
  }

  // The data a node's tree holds, read back with the reader and decoded.
  Bytes data_of(ndb::BlockBid root) const {
    // The path is that of a real reader: header, block B-tree, a map from block id to entry, then
    // the walk down from the root. A match therefore vouches for the tree, the offsets and the
    // encoding together. Joining the chunks drops their boundaries, so trees cut differently can
    // compare equal here.
    auto reader = ReadingHead::open_file(path_);
    auto header = ndb::Header::read(*reader);
    EXPECT_TRUE(header.has_value());
    auto blocks = ndb::Page::block_btree(*reader, *header);
    EXPECT_TRUE(blocks.has_value());
    ndb::BlockBTree map;
    for (const auto& e : *blocks) map[e.bref.bid] = e;
    auto chunks = ndb::Block::get_data(*reader, root, map, header->b_crypt_method);
    EXPECT_TRUE(chunks.has_value());
    Bytes joined;
    for (const auto& c : *chunks) joined.insert(joined.end(), c.begin(), c.end());
    return joined;
  }

 private:
  fs::path path_;
  // Optional because the mapper can be built only once the source header and the writer exist, and
  // because the destructor has to end it early.
  std::optional<PstMapper> mapper_;
};

std::vector<std::pair<std::string, std::uint64_t>> map_pages_of(const AllocationSpanLayout& layout) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& page : layout.map_pages) {
    // A page that is neither of the first two kinds is reported as FPMap, so a new kind in the
    // variant would be given that name until a branch is added.
    std::string kind = std::holds_alternative<ndb::Page::PageMap>(page.value)   ? "PMap"
                       : std::holds_alternative<ndb::Page::FreeMap>(page.value) ? "FMap"
                                                                                : "FPMap";
    out.emplace_back(kind, page.ib().value);
  }
  return out;
}

TEST(AllocationSpanLayout, PlacesTheMapPagesOfEachSpan) {
  struct Case {
    std::uint64_t n;
    std::vector<std::pair<std::string, std::uint64_t>> pages;  // offsets relative to the span's base
    std::uint64_t first_free;
    std::uint64_t free_slots;
  };
  // A span's 253,952 bytes make 3968 slots of 64 bytes, and a 512-byte page takes 8 of them. The
  // AMap alone leaves 3960, one more map page 3952 and two 3944. The first free offset moves by
  // 0x200 per page in step: 0x4600, 0x4800, 0x4A00.
  const std::vector<Case> cases = {
      {0, {{"PMap", 0x4600}}, 0x4800, 3952},
      {1, {}, 0x4600, 3960},
      {8, {{"PMap", 0x4600}}, 0x4800, 3952},
      {127, {}, 0x4600, 3960},
      {128, {{"PMap", 0x4600}, {"FMap", 0x4800}}, 0x4A00, 3944},
      {129, {}, 0x4600, 3960},
      {624, {{"PMap", 0x4600}, {"FMap", 0x4800}}, 0x4A00, 3944},
      {8192, {{"PMap", 0x4600}, {"FPMap", 0x4800}}, 0x4A00, 3944},
      {8193, {}, 0x4600, 3960},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const std::uint64_t base = c.n * kSpanSize;
    const auto layout = allocation_span_layout(c.n);
    EXPECT_EQ(layout.span.amap_offset, base + 0x4400);
    EXPECT_EQ(layout.span.next_free_offset, base + c.first_free);
    EXPECT_EQ(layout.span.free_slots, c.free_slots);
    // The free area must end exactly where the next span's AMap begins. For span 1 that is 0x4600
    // + 64 × 3960 = 0x42400 = 0x4400 + 0x3E000, relative to its base.
    EXPECT_EQ(layout.span.next_free_offset + 64 * layout.span.free_slots, layout.span.amap_offset + kSpanSize);
    auto expected = c.pages;
    for (auto& p : expected) p.second += base;
    EXPECT_EQ(map_pages_of(layout), expected);
  }
  // Between 128 and 624 no span has an FMap.
  for (std::uint64_t n = 129; n < 624; ++n) ASSERT_LE(allocation_span_layout(n).map_pages.size(), 1u) << n;
}

TEST(BlockSlots, CountsPayloadPaddingAndTrailerInWholeSlots) {
  // The sizes sit on both sides of a slot boundary once the 16-byte trailer is added: 48 + 16 = 64
  // fills one slot, 49 + 16 = 65 needs two, and 8176 + 16 = 8192 is the full 128.
  const std::vector<std::pair<std::size_t, std::uint64_t>> cases = {{0, 1}, {48, 1}, {49, 2}, {112, 2}, {113, 3}, {8176, 128}};
  for (const auto& [cb, slots] : cases) EXPECT_EQ(block_slots(cb), slots) << cb;
}

// The tree gives the placement of a scan over the spans in order, for any sequence of requests.
TEST(FirstFitSpans, FindsTheSameSpanAsAScanFromTheFirst) {
  // The fixed seed makes a failure repeatable, so the step number in the message leads back to the
  // same request.
  std::mt19937_64 random(5);
  FirstFitSpans tree;
  std::vector<std::uint64_t> scan;
  for (int i = 0; i < 20000; ++i) {
    // A quarter of the requests are for 128 slots and the rest for 1 to 20. Large ones move on to
    // later spans and leave gaps that small ones must go back and find.
    const std::uint64_t slots = random() % 4 == 0 ? 128 : 1 + random() % 20;
    std::optional<std::size_t> expected;
    for (std::size_t s = 0; s < scan.size() && !expected; ++s) {
      if (scan[s] >= slots) expected = s;
    }
    ASSERT_EQ(tree.first_with(slots), expected) << i;
    if (!expected) {
      // 3960 is the room of a span with no map page but its AMap. It exceeds the largest request,
      // so the subtraction below cannot go under zero.
      scan.push_back(3960);
      tree.push_back(3960);
      expected = scan.size() - 1;
    }
    scan[*expected] -= slots;
    // The tree is given the span's new free count, not the amount taken; the two records must
    // change together or the next search differs.
    tree.set(*expected, scan[*expected]);
  }
  // Requests average about 40 slots, so 20,000 of them fill some 200 spans. The bound makes sure
  // the search was tried over many spans and not just a few.
  EXPECT_GT(scan.size(), 100u);
}

TEST(PstMapper, WritesAFileThatPassesTheStructuralCheckAndEndsAtIbFileEof) {
  Written w;
  auto a = w.m().add_data_blocks_to_pst({pattern(300, 1)});
  auto b = w.m().add_data_blocks_to_pst({pattern(8176, 2), pattern(8176, 3), pattern(10, 4)});
  ASSERT_TRUE(a && b);
  // The subnode block refers to the data block of `a`, which node 1 also uses, so the reference
  // counts must take in both node entries and subnode entries.
  ndb::BlockPayload sl{ndb::BlockPayload::SLBlock{{{ndb::NodeId{0x3F}, *a, std::nullopt}}}};
  auto sub = w.m().add_block_to_pst(std::move(sl));
  ASSERT_TRUE(sub);
  ASSERT_TRUE(w.m().register_top_level_node(node(1, *a, *sub)));
  ASSERT_TRUE(w.m().register_top_level_node(node(2, *b)));
  const std::size_t blocks = w.m().block_btree_entries().size();
  // One data block for `a`, three data blocks and an XBLOCK for `b`, and the SLBLOCK make six.
  EXPECT_EQ(blocks, 6u);
  w.finish();

  EXPECT_EQ(fs::file_size(w.path()), w.m().header().root.ib_file_eof.value);
  const auto report = check_pst_structure(w.path());
  EXPECT_TRUE(report.ok()) << report.summary();
  EXPECT_EQ(w.m().header().b_crypt_method.tag, ndb::HeaderBCryptMethod::Tag::Permute);
  // dwUnique: the source's, one per block, one per B-tree page (one leaf each), one for the density list.
  EXPECT_EQ(w.m().header().dw_unique, 1000u + blocks + 2 + 1);
  // Block ids go up in steps of 4 because the two low bits are flags, so six blocks move the next
  // id from 0x1234 to 0x124C. Page ids go up by 1: two leaves and the density list.
  EXPECT_EQ(w.m().header().bid_next_b.value, 0x1234u + 4 * blocks);
  EXPECT_EQ(w.m().header().bid_next_p.value, 0x500u + 3);
  EXPECT_EQ(w.data_of(**a), pattern(300, 1));
  Bytes joined = pattern(8176, 2);
  for (const auto& part : {pattern(8176, 3), pattern(10, 4)}) joined.insert(joined.end(), part.begin(), part.end());
  EXPECT_EQ(w.data_of(**b), joined);
  // Every B-tree page lies in the span opened for pages, which holds no block.
  EXPECT_EQ(w.m().header().root.bref_bbt.ib.value, w.m().allocation_spans().back().amap_offset + 0x200);
}

TEST(PstMapper, GivesBlockIdsInWritingOrderWithTheInternalBit) {
  Written w;
  auto data = w.m().add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::Data{Bytes(10)}});
  auto xblock = w.m().add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::XBlock{10, {*data}}});
  auto slblock = w.m().add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::SLBlock{}});
  ASSERT_TRUE(data && xblock && slblock);
  EXPECT_EQ(data->value, 0x1234u);
  // The id counter moves by 4 to 0x1238, and bit 1 marks an internal block, which gives 0x123A.
  // The bit is added to the id handed out and not to the counter, so the next block starts from
  // 0x123C.
  EXPECT_EQ(xblock->value, 0x1238u + 2);
  EXPECT_EQ(slblock->value, 0x123Cu + 2);
  EXPECT_EQ(w.m().block_reference_count(*data), 2);  // itself and the XBLOCK
  EXPECT_EQ(w.m().block_reference_count(*xblock), 1);
}

// Block id 0 means "no block": ids start at the source's bidNextB with its low two bits cleared, but at 4
// at least, and page ids at its bidNextP, but at 1 at least. Near 2^64 the writer refuses the id that would
// pass the last one instead of wrapping round to small ids.
TEST(PstMapper, StartsIdsAboveZeroAndRefusesIdsPastTheLastOne) {
  const auto mapper_from = [](std::uint64_t bid_next_b, std::uint64_t bid_next_p) {
    ndb::Header source;
    source.bid_next_b = ndb::BlockBid{bid_next_b};
    source.bid_next_p = ndb::PageBid{bid_next_p};
    // Only ids matter here, so the output is thrown away and there is no file to clean up. The
    // device already exists, which is why create_new cannot be used.
    auto writer = PstFileWriter::create_or_truncate("/dev/null");
    EXPECT_TRUE(writer.has_value());
    return PstMapper(source, std::move(*writer));
  };
  const auto data_block = [] { return ndb::BlockPayload{ndb::BlockPayload::Data{Bytes(10)}}; };
  struct Case {
    std::uint64_t bid_next_b, bid_next_p, first_block, first_page;
  };
  // Clearing comes before the minimum: 3 becomes 0 and is raised to 4, while 5 becomes 4 and
  // stays. Page ids have no flag bits, so 7 is kept as it is.
  for (const Case& k : {Case{0, 0, 4, 1}, Case{1, 1, 4, 1}, Case{3, 2, 4, 2}, Case{5, 7, 4, 7}, Case{0x1237, 0x500, 0x1234, 0x500}}) {
    SCOPED_TRACE(k.bid_next_b);
    auto m = mapper_from(k.bid_next_b, k.bid_next_p);
    const auto block = m.add_block_to_pst(data_block());
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->value, k.first_block);
    const auto page = m.reserve_allocation_space_for_page();
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->first.value, k.first_page);
  }

  // The last block id is 2^64 - 4 and the written header keeps the next one, so the last block written
  // gets 2^64 - 8; likewise the last page gets 2^64 - 5.
  auto m = mapper_from(kLastId - 4 + 3, kLastId - 1);
  // The start value is 2^64 - 5; clearing its two low bits gives 2^64 - 8, which is kLastId - 4.
  const auto last = m.add_block_to_pst(data_block());
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->value, kLastId - 4);
  // Asking twice shows that a refusal leaves the state alone: the second call fails in the same
  // way, and no entry is added and the next id does not move.
  for (int i = 0; i < 2; ++i) {
    const auto refused = m.add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::SLBlock{}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, PstMapperError::Kind::BlockOrPageIdsRunOut);
  }
  EXPECT_EQ(m.block_btree_entries().size(), 1u);
  EXPECT_EQ(m.header().bid_next_b.value, kLastId);
  const auto last_page = m.reserve_allocation_space_for_page();
  ASSERT_TRUE(last_page.has_value());
  EXPECT_EQ(last_page->first.value, kLastId - 1);
  EXPECT_EQ(m.reserve_allocation_space_for_page().error().kind, PstMapperError::Kind::BlockOrPageIdsRunOut);
  // The density list page takes an id like other pages, so it is refused too when the page ids
  // have run out.
  EXPECT_EQ(m.add_density_list_page_to_pst().error().kind, PstMapperError::Kind::BlockOrPageIdsRunOut);
  EXPECT_EQ(m.header().bid_next_p.value, kLastId);

  // The room counted before a copy: from 4, (2^64 - 8) / 4 blocks fit and one more does not.
  ndb::Header zero;
  EXPECT_TRUE(ids_fit(zero, (kLastId - 4) / 4, 0));
  EXPECT_FALSE(ids_fit(zero, (kLastId - 4) / 4 + 1, 0));
  zero.bid_next_p = ndb::PageBid{kLastId};
  // With the page counter at the last id, a copy that needs no page still fits, while one that
  // needs a single page does not.
  EXPECT_TRUE(ids_fit(zero, 0, 0));
  EXPECT_FALSE(ids_fit(zero, 0, 1));
}

TEST(PstMapper, StoresEachChunkAsOneDataBlockAndBuildsXBlocksAndAnXXBlockAbove) {
  struct Case {
    const char* name;
    std::vector<std::size_t> chunk_sizes;
    ChunkLayout layout;
    std::vector<std::uint16_t> data_cbs;  // of the data blocks, in order (only the first few are listed)
    std::size_t xblocks;
    std::size_t xxblocks;
    std::uint32_t root_lcb_total;  // of the root when it is an XBLOCK or XXBLOCK
  };
  // An XBLOCK has 8 bytes of its own and 8 per id, so 1021 ids fill 8176 bytes exactly, and a
  // 1022nd chunk needs a second XBLOCK with an XXBLOCK above both. Padding counts towards the
  // total: chunks of 100 and 50 give 8176 + 50 = 8226 under the padded layout, against 150 as
  // given.
  const std::vector<Case> cases = {
      {"an empty chunk", {0}, ChunkLayout::AsGiven, {0}, 0, 0, 0},
      {"a full chunk", {8176}, ChunkLayout::AsGiven, {8176}, 0, 0, 0},
      {"row matrix chunks of 100 and 50", {100, 50}, ChunkLayout::FullBlocksButTheLast, {8176, 50}, 1, 0, 8226},
      {"a byte stream with a short middle chunk", {100, 50}, ChunkLayout::AsGiven, {100, 50}, 1, 0, 150},
      {"1021 chunks", std::vector<std::size_t>(1021, 8), ChunkLayout::AsGiven, {8, 8}, 1, 0, 8168},
      {"1022 chunks", std::vector<std::size_t>(1022, 8), ChunkLayout::AsGiven, {8, 8}, 2, 1, 8176},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Written w;
    std::vector<Bytes> chunks;
    Bytes joined;
    for (std::size_t i = 0; i < c.chunk_sizes.size(); ++i) {
      chunks.push_back(pattern(c.chunk_sizes[i], static_cast<std::uint8_t>(i)));
      joined.insert(joined.end(), chunks.back().begin(), chunks.back().end());
      // The expected data gets the same zero filling as the padded layout, after every chunk but
      // the last.
      if (c.layout == ChunkLayout::FullBlocksButTheLast && i + 1 < c.chunk_sizes.size()) joined.resize(joined.size() + 8176 - c.chunk_sizes[i], 0);
    }
    auto root = w.m().add_data_blocks_to_pst(chunks, c.layout);
    // There are two levels to test: the outer one says whether the call succeeded, the inner one
    // whether a tree was made at all.
    ASSERT_TRUE(root.has_value() && root->has_value());
    const auto& entries = w.m().block_btree_entries();
    // Seeds wrap at 256, so in the long cases chunk 256 repeats the bytes of chunk 0. The count
    // still asks for a block per chunk: sharing works on whole trees, not on equal blocks inside
    // one.
    ASSERT_EQ(entries.size(), c.chunk_sizes.size() + c.xblocks + c.xxblocks);
    for (std::size_t i = 0; i < c.data_cbs.size(); ++i) EXPECT_EQ(entries[i].cb, c.data_cbs[i]) << i;
    // A parent lists the ids of its children, so they must be written first, and the root is the
    // last entry.
    EXPECT_EQ(entries.back().bref.bid, **root);
    if (c.xblocks == 1 && c.xxblocks == 0) { EXPECT_EQ(entries.back().cb, 8 + 8 * c.chunk_sizes.size()); }
    if (c.xxblocks == 1) {
      // The 1022 data blocks take indexes 0 to 1021, so the first XBLOCK is at 1022. The second
      // lists one id, 8 + 8 = 16 bytes, and the XXBLOCK lists two, 8 + 16 = 24.
      EXPECT_EQ(entries[1022].cb, 8176u);  // the first XBLOCK lists 1021 ids
      EXPECT_EQ(entries[1023].cb, 16u);    // the second one
      EXPECT_EQ(entries.back().cb, 24u);          // the XXBLOCK lists both
    }
    ASSERT_TRUE(w.m().register_top_level_node(node(1, *root)));
    w.finish();
    const auto report = check_pst_structure(w.path());
    EXPECT_TRUE(report.ok()) << report.summary();
    EXPECT_EQ(w.data_of(**root), joined);
    if (c.xblocks > 0) {
      auto reader = ReadingHead::open_file(w.path());
      ASSERT_TRUE(reader->seek_from_start(entries.back().bref.ib.value).has_value());
      auto block = ndb::Block::read(*reader, entries.back().bref.ib, entries.back().cb);
      ASSERT_TRUE(block.has_value());
      const auto lcb = std::visit(
          [](const auto& p) -> std::uint32_t {
            // Payload kinds without a total, such as plain data, fall through to 0.
            if constexpr (requires { p.lcb_total; }) return p.lcb_total;
            return 0;
          },
          block->payload.value);
      EXPECT_EQ(lcb, c.root_lcb_total);
    }
  }
}

TEST(PstMapper, NoChunkIsNoTreeAndOversizedDataIsRefusedBeforeAnythingIsWritten) {
  Written w;
  // No chunks is a success without a root, unlike one empty chunk, which is stored as a block of 0
  // bytes.
  auto none = w.m().add_data_blocks_to_pst({});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    ChunkLayout layout;
    PstMapperError::Kind error;
  };
  // The long lists are made of empty chunks and so cost little memory. 525,315 × 8176 =
  // 4,294,975,440 is just over 2^32, and 1021 × 1021 + 1 is one block more than an XXBLOCK over
  // full XBLOCKs can reach.
  const std::vector<Case> cases = {
      {"a chunk over 8176 bytes", {Bytes(10), Bytes(8177)}, ChunkLayout::AsGiven, PstMapperError::Kind::BlockPayloadIsTooBig},
      // 525,315 padded blocks and an empty last one hold more than 2^32 bytes: lcbTotal cannot count them.
      {"lcbTotal over 32 bits", std::vector<Bytes>(525'316), ChunkLayout::FullBlocksButTheLast,
       PstMapperError::Kind::BlockPayloadIsTooBig},
      {"more blocks than one XXBLOCK holds", std::vector<Bytes>(1021 * 1021 + 1), ChunkLayout::AsGiven,
       PstMapperError::Kind::ImpossibleCase},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = w.m().add_data_blocks_to_pst(c.chunks, c.layout);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, c.error);
    // One mapper serves all cases, so a block or span left behind by a refused call would also
    // show up in the cases after it. The good 10-byte chunk before the oversized one must not have
    // been written either.
    EXPECT_TRUE(w.m().block_btree_entries().empty());
    EXPECT_TRUE(w.m().allocation_spans().empty());
  }
}

TEST(PstMapper, SharesTheTreeOfIdenticalDataOnlyWhenChunksAndLayoutAgree) {
  Written w;
  const Bytes a = pattern(100, 1), b = pattern(60, 2);
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  auto first = w.m().add_data_blocks_to_pst({a, b});
  const std::size_t blocks = w.m().block_btree_entries().size();
  auto again = w.m().add_data_blocks_to_pst({a, b});
  ASSERT_TRUE(first && again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(w.m().block_btree_entries().size(), blocks) << "the same data twice writes no block";

  // This chunk has the same 160 bytes as the first tree but is stored as a single block. A key
  // made from the joined bytes alone would confuse the two.
  auto joined = w.m().add_data_blocks_to_pst({ab});
  auto padded = w.m().add_data_blocks_to_pst({a, b}, ChunkLayout::FullBlocksButTheLast);
  ASSERT_TRUE(joined && padded);
  EXPECT_NE(*joined, *first) << "[A, B] and [A‖B] are different trees";
  EXPECT_NE(*padded, *first);

  // A data block used by two nodes: 1 for itself and 1 per node entry.
  auto shared = w.m().add_data_blocks_to_pst({pattern(20, 9)});
  auto shared_again = w.m().add_data_blocks_to_pst({pattern(20, 9)});
  ASSERT_TRUE(shared && shared_again);
  ASSERT_TRUE(w.m().register_top_level_node(node(1, *shared)));
  ASSERT_TRUE(w.m().register_top_level_node(node(2, *shared_again)));
  ASSERT_TRUE(w.m().register_top_level_node(node(3, *first)));
  ASSERT_TRUE(w.m().register_top_level_node(node(4, *again)));
  ASSERT_TRUE(w.m().register_top_level_node(node(5, *joined)));
  ASSERT_TRUE(w.m().register_top_level_node(node(6, *padded)));
  // `shared` and `shared_again` are the same root, so nodes 1 and 2 both count towards it.
  EXPECT_EQ(w.m().block_reference_count(**shared), 3);
  w.finish();
  const auto report = check_pst_structure(w.path());
  EXPECT_TRUE(report.ok()) << report.summary();
  EXPECT_EQ(w.data_of(**joined), ab);
  EXPECT_EQ(w.data_of(**first), ab);
}

// A count that would pass 65,535 is never wrapped: the data is written again as a tree of its own.
TEST(PstMapper, WritesSharedDataAgainWhenItsReferenceCountIsFull) {
  Written w;
  const Bytes data = pattern(5, 3);
  auto first = w.m().add_data_blocks_to_pst({data});
  ASSERT_TRUE(first);
  ASSERT_TRUE(w.m().register_top_level_node(node(1, *first)));
  // Node 1 brought the count to 2, and node i brings it to i + 1, so node 65534 leaves it at
  // 65,535, the most a 16-bit count can hold. Until then every call must return the first tree.
  for (std::uint32_t i = 2; i <= 65534; ++i) {
    auto shared = w.m().add_data_blocks_to_pst({data});
    ASSERT_TRUE(shared && *shared == *first) << i;
    ASSERT_TRUE(w.m().register_top_level_node(node(i, *shared)));
  }
  EXPECT_EQ(w.m().block_reference_count(**first), 65535);
  auto fresh = w.m().add_data_blocks_to_pst({data});
  ASSERT_TRUE(fresh && fresh->has_value());
  EXPECT_NE(*fresh, *first);
  ASSERT_TRUE(w.m().register_top_level_node(node(65535, *fresh)));
  // The new tree counts from the start: 1 for the block itself and 1 for the node just registered.
  EXPECT_EQ(w.m().block_reference_count(**fresh), 2);
  // A reference beyond the limit in any other way is an error, not a wrap.
  auto over = w.m().add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::XBlock{5, {**first}}});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, PstMapperError::Kind::ImpossibleCase);
}

TEST(PstMapper, PlacesASmallLateBlockInTheFreeSlotsOfAnEarlierSpan) {
  Written w;
  // 31 full blocks do not fit span 0 (3952 slots): the 31st opens span 1.
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(w.m().add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::Data{Bytes(8176)}}));
  ASSERT_EQ(w.m().allocation_spans().size(), 2u);
  // 30 blocks of 128 slots use 3840 of the 3952, and the 112 left are too few for the 31st.
  EXPECT_EQ(w.m().allocation_spans()[0].free_slots, 3952u - 30 * 128);
  auto small = w.m().add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::Data{Bytes(40)}});
  ASSERT_TRUE(small);
  // A 40-byte block needs one slot, and the first span with room is span 0 again, right behind its
  // 30 blocks of 8192 bytes.
  EXPECT_EQ(w.m().block_btree_entries().back().bref.ib.value, 0x4800u + 30 * 8192);
}

TEST(PstMapper, WritesBlocksThatFollowOneAnotherWithoutSendingTheBufferOutInBetween) {
  Written w;
  // 1975 blocks of 2 slots, one after another in span 0, leave it 2 free slots.
  for (int i = 0; i < 1975; ++i) ASSERT_TRUE(w.m().add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::Data{Bytes(100)}}));
  ASSERT_EQ(w.m().allocation_spans()[0].free_slots, 2u);
  // The count covers jumps away from the running position; the first block's own place at 0x4800
  // is not counted as one.
  EXPECT_EQ(w.m().writer().repositionings(), 0u);
  // A 3-slot block opens span 1, and the next 2-slot block goes back to span 0: two jumps.
  ASSERT_TRUE(w.m().add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::Data{Bytes(150)}}));
  ASSERT_TRUE(w.m().add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::Data{Bytes(100)}}));
  // 150 + 16 bytes need 3 slots and cannot use the 2 left, whereas 100 + 16 bytes need exactly 2,
  // so the last block ends span 0.
  EXPECT_EQ(w.m().block_btree_entries().back().bref.ib.value, 0x4800u + 64 * 2 * 1975);
  EXPECT_EQ(w.m().writer().repositionings(), 2u);
}

TEST(PstMapper, ReservesPagesInTheLastSpanOnlyAndOpensANewOneBelowEightFreeSlots) {
  // A page is 512 bytes, which is 8 slots, so 7 and 8 are the two sides of the limit.
  for (const std::uint64_t left : {7u, 8u}) {
    SCOPED_TRACE(left);
    Written w;
    // Fill span 0 to `left` free slots: 30 blocks of 128 slots, then one-slot blocks.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(w.m().add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::Data{Bytes(8176)}}));
    while (w.m().allocation_spans()[0].free_slots > left) {
      ASSERT_TRUE(w.m().add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::Data{Bytes(1)}}));
    }
    auto page = w.m().reserve_allocation_space_for_page();
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->first.value, 0x500u);
    if (left == 7) {
      EXPECT_EQ(w.m().allocation_spans().size(), 2u);
      // Span 1 has no map page besides its AMap, so its first free place is at 0x4600 from the
      // base. The 7 slots in span 0 stay free and are not split off for the page.
      EXPECT_EQ(page->second.value, kSpanSize + 0x4600);
      EXPECT_EQ(w.m().allocation_spans()[0].free_slots, 7u);
    } else {
      EXPECT_EQ(w.m().allocation_spans().size(), 1u);
      EXPECT_EQ(w.m().allocation_spans()[0].free_slots, 0u);
    }
  }
}

TEST(PstMapper, AFullSpanGetsAnAllOnesAMapAndTheDensityListKeepsTheEmptiestSpans) {
  Written w;
  // Span 0 filled exactly: 30 × 128 + 112 × 1 slots.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(w.m().add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::Data{Bytes(8176)}}));
  for (int i = 0; i < 112; ++i) ASSERT_TRUE(w.m().add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::Data{Bytes(1)}}));
  ASSERT_EQ(w.m().allocation_spans()[0].free_slots, 0u);
  // 125 more spans, each with a different count of free slots.
  for (int s = 1; s <= 125; ++s) {
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(w.m().add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::Data{Bytes(8176)}}));
    for (int i = 0; i < s % 50; ++i) ASSERT_TRUE(w.m().add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::Data{Bytes(1)}}));
  }
  // The list holds at most 119 entries, so there must be more spans than that for the size check
  // below to show the cut.
  ASSERT_GT(w.m().allocation_spans().size(), 119u);
  std::uint32_t nid = 1;
  for (const auto& e : w.m().block_btree_entries()) ASSERT_TRUE(w.m().register_top_level_node(node(nid++, e.bref.bid)));
  w.finish();
  const auto bytes = file_bytes(w.path());
  // The AMap has 496 bytes with one bit per slot, 3968 in all, and they include the slots of the
  // map pages themselves.
  EXPECT_TRUE(std::all_of(bytes.begin() + 0x4400, bytes.begin() + 0x4400 + 496, [](auto b) { return b == 0xFF; }));
  const auto report = check_pst_structure(std::span<const std::uint8_t>(bytes));
  EXPECT_TRUE(report.ok()) << report.summary();
  auto density = w.page_at(ndb::ByteIndex{kDensityListOffset});
  const auto& list = std::get<ndb::Page::DensityList>(density.value);
  EXPECT_EQ(list.entries.size(), 119u);
}

TEST(PstMapper, BuildsFullyPackedBTreesBottomUp) {
  struct Case {
    const char* name;
    std::size_t nodes;
    std::size_t blocks;
    std::size_t node_leaves;
    std::vector<std::size_t> node_levels;  // pages per level above the leaves
    std::size_t block_leaves;
    std::vector<std::size_t> block_levels;
  };
  // A node leaf holds 15 entries, a block leaf 20 and a page above the leaves 20. 4500 nodes
  // therefore need 300 leaves, then 15 pages, then 1 root. The first two cases sit at a full leaf
  // and one entry past it.
  const std::vector<Case> cases = {
      {"15 nodes, 20 blocks", 15, 20, 1, {}, 1, {}},
      {"16 nodes, 21 blocks", 16, 21, 2, {1}, 2, {1}},
      {"4500 nodes", 4500, 20, 300, {15, 1}, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Written w;
    std::vector<ndb::BlockBid> bids;
    for (std::size_t i = 0; i < c.blocks; ++i) {
      auto bid = w.m().add_block_to_pst(ndb::BlockPayload{ndb::BlockPayload::Data{Bytes(1, static_cast<std::uint8_t>(i))}});
      ASSERT_TRUE(bid);
      bids.push_back(*bid);
    }
    // Registered in descending order: the leaves come out sorted all the same.
    for (std::size_t i = c.nodes; i >= 1; --i) {
      // The index runs through the block ids again and again, so with 4500 nodes and 20 blocks
      // each block is referred to by 225 nodes.
      ASSERT_TRUE(w.m().register_top_level_node(node(static_cast<std::uint32_t>(i), bids[i % bids.size()])));
    }
    w.finish();
    const auto report = check_pst_structure(w.path());
    EXPECT_TRUE(report.ok()) << report.summary();
    // For 4500 nodes this is 300 + 1 + 16 = 317 pages. The density list is not part of the
    // report's count.
    EXPECT_EQ(report.pages, c.node_leaves + c.block_leaves + std::accumulate(c.node_levels.begin(), c.node_levels.end(), 0u) +
                                std::accumulate(c.block_levels.begin(), c.block_levels.end(), 0u));

    const auto nbt = w.page_at(w.m().header().root.bref_nbt.ib);
    if (c.node_levels.empty()) {
      const auto& leaf = std::get<ndb::Page::NodeBTreeLeaf>(nbt.value);
      EXPECT_EQ(leaf.entries.size(), c.nodes);
      EXPECT_EQ(leaf.entries.front().nid.value, (1u << 5) | 0x04);
    } else {
      const auto& root = std::get<ndb::Page::NodeBTreeIntermediate>(nbt.value);
      EXPECT_EQ(root.c_level, c.node_levels.size());
      // A root directly over the leaves has one entry per leaf; otherwise it has one per page of
      // the level below. This reads only the first level, so it holds for at most two levels above
      // the leaves.
      EXPECT_EQ(root.entries.size(), c.node_levels.size() == 1 ? c.node_leaves : c.node_levels[0]);
      // Leaves are filled from the left: nodes 1 to 15 go in the first and node 16 is alone in the
      // second. The key in the root is the lowest id of the page under it.
      if (c.nodes == 16) {
        EXPECT_EQ(root.entries[0].btkey.value, (1u << 5) | 0x04);
        EXPECT_EQ(root.entries[1].btkey.value, (16u << 5) | 0x04);
      }
    }
    const auto bbt = w.page_at(w.m().header().root.bref_bbt.ib);
    if (c.block_levels.empty()) {
      const auto& leaf = std::get<ndb::Page::BlockBTreeLeaf>(bbt.value);
      EXPECT_EQ(leaf.entries.size(), c.blocks);
      for (const auto& e : leaf.entries) EXPECT_GE(e.c_ref, 1) << "cRef is never 0";
    } else {
      EXPECT_EQ(std::get<ndb::Page::BlockBTreeIntermediate>(bbt.value).c_level, 1);
    }
    // The roots are the last page written for each tree: the node tree's root is the last page of all.
    EXPECT_EQ(w.m().header().root.bref_nbt.bid.value, w.m().header().bid_next_p.value - 2);
  }
}

TEST(PstMapper, RefusesTreesWithoutEntriesAndAHeaderWithoutSpans) {
  Written w;
  EXPECT_EQ(w.m().add_block_btree_pages_to_pst().error().kind, PstMapperError::Kind::ImpossibleCase);
  EXPECT_EQ(w.m().add_node_btree_pages_to_pst().error().kind, PstMapperError::Kind::ImpossibleCase);
  EXPECT_EQ(w.m().add_header_to_pst().error().kind, PstMapperError::Kind::ImpossibleCase);
}

TEST(PstFileWriter, RefusesAnExistingFileAndLeavesItUntouched) {
  const fs::path path = scratch_path();
  { std::ofstream(path) << "keep me"; }
  // The braces above closed the stream, so the seven bytes are on disk before the writer tries the
  // path.
  auto writer = PstFileWriter::create_new(path);
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(writer.error().kind, PstMapperError::Kind::Io);
  EXPECT_EQ(std::get<PstMapperIoError>(writer.error().payload).kind, "AlreadyExists");
  EXPECT_EQ(fs::file_size(path), 7u);
  fs::remove(path);
}

// ---- the structural check ----

class BrokenFile : public ::testing::Test {
 protected:
  // The file is built once for the suite and kept in memory, since Written removes it at the end
  // of this function. The entries and the block tree's offset come from the mapper and tell the
  // tests which bytes to damage.
  static void SetUpTestSuite() {
    Written w;
    auto a = w.m().add_data_blocks_to_pst({pattern(500, 1)});
    auto b = w.m().add_data_blocks_to_pst({pattern(900, 2)});
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(w.m().register_top_level_node(node(1, *a)));
    ASSERT_TRUE(w.m().register_top_level_node(node(2, *b)));
    w.finish();
    bytes_ = new Bytes(file_bytes(w.path()));
    entries_ = new std::vector<ndb::BlockBTreeLeafEntry>(w.m().block_btree_entries());
    bbt_ = w.m().header().root.bref_bbt.ib.value;
  }
  static void TearDownTestSuite() {
    delete bytes_;
    delete entries_;
  }
  static test::PstStructureReport check(const Bytes& bytes) { return check_pst_structure(std::span<const std::uint8_t>(bytes)); }
  static Bytes* bytes_;
  static std::vector<ndb::BlockBTreeLeafEntry>* entries_;
  static std::uint64_t bbt_;
};
Bytes* BrokenFile::bytes_ = nullptr;
std::vector<ndb::BlockBTreeLeafEntry>* BrokenFile::entries_ = nullptr;
std::uint64_t BrokenFile::bbt_ = 0;

// This is the baseline: if it fails, a rule reported for a broken copy says nothing about the
// damage.
TEST_F(BrokenFile, TheUnbrokenFilePasses) {
  const auto report = check(*bytes_);
  EXPECT_TRUE(report.ok()) << report.summary();
  EXPECT_EQ(report.blocks, 2u);
}

TEST_F(BrokenFile, EachBreakFailsItsRule) {
  const std::uint64_t first_block = (*entries_)[0].bref.ib.value;
  // Writes the four bytes lowest first, the order in which the format stores numbers.
  const auto put_crc = [](Bytes& f, std::uint64_t at, std::uint32_t crc) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  };
  const auto fix_page_crc = [&](Bytes& f, std::uint64_t page) {
    // The trailer fills the last 16 bytes of a 512-byte page. The CRC covers the 496 bytes before
    // it and is stored 4 bytes into it, at 500.
    put_crc(f, page + 500, ndb::compute_cyclic_redundancy_check(std::span(f).subspan(page, 496)));
  };
  const auto fix_header_crcs = [&](Bytes& f) {
    // The header has two CRCs over ranges that both start at 8: one of 471 bytes, and one of 516
    // bytes that ends at 524, just before its own field. Neither range holds a CRC field, so the
    // order does not matter.
    put_crc(f, 4, ndb::compute_cyclic_redundancy_check(std::span(f).subspan(8, 471)));
    put_crc(f, 524, ndb::compute_cyclic_redundancy_check(std::span(f).subspan(8, 516)));
  };
  struct Case {
    const char* name;
    std::function<void(Bytes&)> breakage;
    std::string rule;
  };
  const std::vector<Case> cases = {
      {"an AMap bit cleared",
       [&](Bytes& f) {
         // Slots are counted from the AMap itself, highest bit first. A block at 0x4800 is slot
         // 16, the top bit of byte 2.
         const std::uint64_t slot = (first_block - 0x4400) / 64;
         f[0x4400 + slot / 8] &= static_cast<std::uint8_t>(~(0x80 >> (slot % 8)));
         fix_page_crc(f, 0x4400);  // so that only the mark is wrong
       },
       "not-marked"},
      {"an AMap bit set for a free slot",
       [&](Bytes& f) {
         f[0x4400 + 3967 / 8] |= 0x01;  // the last slot of span 0, which holds a few small blocks
         fix_page_crc(f, 0x4400);
       },
       "marked-not-placed"},
      {"a block CRC changed",
       [&](Bytes& f) { f[first_block + block_slots((*entries_)[0].cb) * 64 - 16 + 4] ^= 1; }, "block-trailer"},
      {"two blocks overlapping",
       [&](Bytes& f) {
         // The second leaf entry's offset moved onto the first block.
         for (int i = 0; i < 8; ++i) f[bbt_ + 24 + 8 + i] = static_cast<std::uint8_t>(first_block >> (8 * i));
         fix_page_crc(f, bbt_);
       },
       "overlap"},
      {"a reference count changed",
       [&](Bytes& f) {
         // The count follows the 16-byte reference and the 2-byte size. Its true value is 2, one
         // for the block and one for its node.
         f[bbt_ + 16 + 2] = 5;
         fix_page_crc(f, bbt_);
       },
       "ref-count"},
      {"bidNextB at the last block's id",
       [&](Bytes& f) {
         const std::uint64_t last = entries_->back().bref.bid.value;
         // The next id must lie above every id in use, so being equal to the last one is already a
         // break. The field is inside the longer CRC range, hence the new CRCs.
         for (int i = 0; i < 8; ++i) f[516 + i] = static_cast<std::uint8_t>(last >> (8 * i));
         fix_header_crcs(f);
       },
       "bid-next"},
      {"the header CRC changed", [](Bytes& f) { f[5] ^= 1; }, "header"},
      {"the file cut short", [](Bytes& f) { f.resize(f.size() - 64); }, "file-length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes broken = *bytes_;
    c.breakage(broken);
    const auto report = check(broken);
    // The named rule has to be among the failures but need not be alone: moving a block's offset,
    // for instance, also leaves its old slots marked with nothing in them.
    EXPECT_TRUE(report.failed(c.rule)) << report.summary();
  }
}

// Real files keep every rule but two, which the format allows them to break: space that the AMap marks but
// nothing uses (B-tree pages and blocks no longer referenced; Outlook does not clear their bits at once), and
// a density list that is stale, partial or absent. aspose-bref-mismatch.pst is made with header references
// whose ids differ from the pages' own.
TEST(PstStructureCheck, PassesOnEveryReadableSampleApartFromWhatRealFilesAreAllowed) {
  for (const auto& name : test::readable_samples()) {
    SCOPED_TRACE(name);
    const auto report = check_pst_structure(test::sample_path(name));
    std::set<std::string> allowed = {"marked-not-placed", "density-list"};
    if (name == "aspose-bref-mismatch.pst") allowed.insert("btree-page");
    for (const auto& [rule, count] : report.counts) EXPECT_TRUE(allowed.contains(rule)) << report.summary();
    // Without a count of blocks, a check that stopped early could pass by finding nothing to
    // report.
    if (name != "aspose-bref-mismatch.pst") { EXPECT_GT(report.blocks, 0u); }
  }
}

}  // namespace
}  // namespace velmor::file_format::pst::utf8::pst_mapper
