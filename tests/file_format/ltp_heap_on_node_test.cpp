// Heap-on-node: reading, allocating, draining and writing heap blocks, and the HID / HNID encodings.
#include <gtest/gtest.h>

#include "file_format/pst/utf8/ltp/heap_on_node.hpp"
#include "file_format/pst/utf8/ltp/heap_or_node_id.hpp"
#include "ltp_test_support.hpp"

namespace velmor::file_format::pst::utf8::ltp {
namespace {

using test::ltp::bytes;
using test::ltp::Bytes;
using test::ltp::raw_block0;
using Kind = LtpError::Kind;

// Unwraps the outer expected without a check, so it may only be given values that decode: 0x20
// gives item 1 of block 0, and 0 gives nullopt because a zero HID means no item.
std::optional<HeapId> hid(std::uint32_t v) { return *HeapId::from_u32(v); }

// Pushing hands out ids in order within block 0, starting at index 1. The header item goes second
// because its last four bytes hold the leaf's id, 0x20, and the user root then points at the
// header.
TEST(HeapOnNodeTest, LeafThenHeaderMakeTheFortySixByteHeap) {
  HeapOnNode heap;
  const Bytes leaf = bytes({0x02, 0x36, 0x03, 0x00, 0x05, 0x00, 0x00, 0x00, 0x0A, 0x36, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x00});
  const Bytes header = bytes({0xB5, 0x02, 0x06, 0x00, 0x20, 0x00, 0x00, 0x00});
  ASSERT_EQ(heap.push_item_on_heap(leaf), (HeapId{0, 1}));
  ASSERT_EQ(heap.push_item_on_heap(header), (HeapId{0, 2}));
  heap.hid_user_root = HeapId{0, 2};

  // The 12-byte block header holds the page map offset 0x24 (12 + 16 + 8 = 36), the signature
  // 0xEC, the client signature 0xBC and the user root 0x40, which is index 2 shifted left by five
  // bits. The last four bytes are fill levels, all zero while the block is nearly empty.
  Bytes expected = bytes({0x24, 0x00, 0xEC, 0xBC, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  expected.insert(expected.end(), leaf.begin(), leaf.end());
  expected.insert(expected.end(), header.begin(), header.end());
  // The page map has two allocated items, none freed, then three offsets: the starts 12 and 28 and
  // the closing end 36. With n items it takes 4 + 2 * (n + 1) bytes, so 10 bytes here.
  for (int b : {0x02, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x1C, 0x00, 0x24, 0x00}) expected.push_back(static_cast<std::uint8_t>(b));
  ASSERT_EQ(expected.size(), 46u);

  auto chunks = heap.write();
  ASSERT_TRUE(chunks.has_value());
  ASSERT_EQ(chunks->size(), 1u);
  EXPECT_EQ((*chunks)[0], expected);

  auto reread = HeapOnNode::read(*chunks);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(*reread, heap);
}

// The item ends at 12 + 3 = 15 but the page map starts on an even offset, so one zero byte goes in
// between. The map takes 8 bytes, which makes 16 + 8 = 24 in all.
TEST(HeapOnNodeTest, OddItemIsPaddedAndThePadIsNotCounted) {
  HeapOnNode heap;
  ASSERT_TRUE(heap.push_item_on_heap(bytes({1, 2, 3})).has_value());
  auto chunks = heap.write();
  ASSERT_TRUE(chunks.has_value());
  const Bytes& c = (*chunks)[0];
  ASSERT_EQ(c.size(), 24u);
  EXPECT_EQ(c[0], 16);                                   // ibHnpm after the pad byte
  EXPECT_EQ(c[15], 0);                                   // pad
  EXPECT_EQ(Bytes(c.begin() + 16, c.end()), bytes({1, 0, 0, 0, 12, 0, 15, 0}));  // end offset 15
}

TEST(HeapOnNodeTest, PushFollowsFirstFitAndTheBlockLimits) {
  struct Case {
    const char* name;
    std::vector<HeapOnNodeBlockInfo> blocks;
    std::size_t length;
    std::optional<HeapId> expected;  // nullopt: itemTooLargeForHeap
  };
  const HeapOnNodeBlockInfo full{8176, 1};
  // A block holds at most 8176 bytes with its header and page map, and the map for one item takes
  // 8. The first item can therefore have 8176 - 12 - 8 = 8156 bytes in block 0, 8176 - 2 - 8 =
  // 8166 in block 1 and 8176 - 66 - 8 = 8102 in block 8. An item index has 11 bits and a block
  // index 16, so item 2048 and block 65536 have no id.
  const std::vector<Case> cases = {
      {"largest first item of block 0", {}, 8156, HeapId{0, 1}},
      {"one byte more", {}, 8157, std::nullopt},
      {"140 bytes do not fit beside 8000", {{8000, 10}}, 140, HeapId{1, 1}},
      {"odd total counts its pad", {{8000, 10}}, 135, HeapId{1, 1}},
      {"134 bytes still fit", {{8000, 10}}, 134, HeapId{0, 11}},
      {"largest first item of block 1", {full}, 8166, HeapId{1, 1}},
      {"too large for block 1", {full}, 8167, std::nullopt},
      {"block 8 has a 66-byte header", std::vector<HeapOnNodeBlockInfo>(8, full), 8102, HeapId{8, 1}},
      {"too large for block 8", std::vector<HeapOnNodeBlockInfo>(8, full), 8103, std::nullopt},
      {"a 2048th item opens a new block", {{10, 2047}}, 2, HeapId{1, 1}},
      {"no block index left", std::vector<HeapOnNodeBlockInfo>(0x10000, full), 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeapOnNode heap;
    // Only the block records are filled in and no items are stored, so the id depends on the byte
    // totals and item counts alone: a record of 10 items makes the next index 11.
    heap.blocks = c.blocks;
    const auto before = heap;
    auto id = heap.push_item_on_heap(Bytes(c.length, 0x55));
    if (c.expected) {
      ASSERT_TRUE(id.has_value());
      EXPECT_EQ(*id, *c.expected);
      EXPECT_EQ(heap.get_item(*id)->size(), c.length);
    } else {
      ASSERT_FALSE(id.has_value());
      EXPECT_EQ(id.error().kind, Kind::ItemTooLargeForHeap);
      // A refused push must leave neither an item nor a new block record behind.
      EXPECT_EQ(heap, before);
    }
  }
}

// set_item stores items without the limits of a push, so write has to find them itself. Two items
// of 40000 bytes would end at 12 + 80000 = 80012, above the 65535 that a 16-bit offset can hold.
TEST(HeapOnNodeTest, WriteRefusesBlocksThatCannotBeAddressed) {
  struct Case {
    const char* name;
    std::vector<std::pair<HeapId, std::size_t>> items;
  };
  std::vector<std::pair<HeapId, std::size_t>> many;
  // 2048 one-byte items take only 12 + 2048 + 4102 = 6162 bytes with header and page map, so it is
  // the count that is refused: the highest item index is 2047.
  for (std::uint16_t k = 1; k <= 2048; ++k) many.push_back({HeapId{0, k}, 1});
  const std::vector<Case> cases = {
      {"item larger than a block", {{HeapId{0, 1}, 9000}}},
      {"offsets past 16 bits", {{HeapId{0, 1}, 40000}, {HeapId{0, 2}, 40000}}},
      {"2048 items in one block", many},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeapOnNode heap;
    heap.blocks.push_back({});
    for (const auto& [id, size] : c.items) heap.set_item(id, Bytes(size, 1));
    auto chunks = heap.write();
    ASSERT_FALSE(chunks.has_value());
    EXPECT_EQ(chunks.error().kind, Kind::ItemTooLargeForHeap);
  }
}

TEST(HeapOnNodeTest, BlocksAndItemsKeepTheirIndexesThroughGaps) {
  HeapOnNode heap;
  // The first record counts three items though only two are stored, and the second counts none.
  // Ids are positions, so write must still emit an empty slot and an empty block, or every later
  // id would shift.
  heap.blocks = {{4, 3}, {0, 0}, {2, 1}};
  heap.set_item({0, 1}, bytes({1, 1}));
  heap.set_item({0, 3}, bytes({3, 3}));  // (0, 2) is missing
  heap.set_item({2, 1}, bytes({9, 9}));  // block 1 has no item
  auto chunks = heap.write();
  ASSERT_TRUE(chunks.has_value());
  ASSERT_EQ(chunks->size(), 3u);
  auto reread = HeapOnNode::read(*chunks);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(test::ltp::item(*reread, {0, 3}), bytes({3, 3}));
  EXPECT_TRUE(reread->get_item({0, 2})->empty());
  EXPECT_EQ(test::ltp::item(*reread, {2, 1}), bytes({9, 9}));
  EXPECT_EQ(reread->blocks[1].item_count, 0u);
}

TEST(HeapOnNodeTest, DrainedItemStaysAsAnEmptyItem) {
  HeapOnNode heap;
  const Bytes a = bytes({7, 7, 7, 7});
  ASSERT_EQ(heap.push_item_on_heap(a), (HeapId{0, 1}));
  EXPECT_EQ(heap.drain_item({0, 1}), a);
  EXPECT_TRUE(heap.get_item({0, 1})->empty());
  ASSERT_EQ(heap.push_item_on_heap(a), (HeapId{0, 2}));
  // Totals are not reduced by a drain, and index 1 is not handed out again, so an id held
  // elsewhere cannot come to mean a different item.
  EXPECT_EQ(heap.blocks[0].byte_total, 8u);  // the drained bytes stay counted
  EXPECT_EQ(heap.drain_item({5, 1}).error().kind, Kind::ItemNotFoundOnHeap);
  EXPECT_EQ(heap.get_item({0, 3}).error().kind, Kind::ItemNotFoundOnHeap);

  auto chunks = heap.write();
  ASSERT_TRUE(chunks.has_value());
  const Bytes& c = (*chunks)[0];
  // The page map of two items is the last 10 bytes of the block, so cAlloc is 10 bytes from the
  // end and cFree 8.
  EXPECT_EQ(c[c.size() - 10], 2);  // cAlloc
  EXPECT_EQ(c[c.size() - 8], 1);   // cFree: the drained item
  auto reread = HeapOnNode::read(*chunks);
  ASSERT_TRUE(reread.has_value());
  EXPECT_TRUE(reread->get_item({0, 1})->empty());
  EXPECT_EQ(reread->drain_item({0, 2}), a);
}

TEST(HeapOnNodeTest, ReadThenWritePacksItemsAndKeepsTheirIds) {
  // Two unused bytes before the first item; written back, the items start right after the header.
  const Bytes chunk = raw_block0(0x20, bytes({0, 0, 0xAA, 0xBB, 0xCC, 0xDD}), {14, 17, 18}, 0xEC, 0x42);
  auto heap = HeapOnNode::read({chunk});
  ASSERT_TRUE(heap.has_value());
  EXPECT_EQ(heap->client_signature.to_byte(), 0x42);
  EXPECT_EQ(heap->hid_user_root, (HeapId{0, 1}));
  auto chunks = heap->write();
  ASSERT_TRUE(chunks.has_value());
  // Each offset drops by the two unused bytes, 14, 17, 18 becoming 12, 15, 16, so the item lengths
  // 3 and 1 and their ids stay the same.
  EXPECT_EQ((*chunks)[0], raw_block0(0x20, bytes({0xAA, 0xBB, 0xCC, 0xDD}), {12, 15, 16}, 0xEC, 0x42));
  auto reread = HeapOnNode::read(*chunks);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->items, heap->items);
  EXPECT_TRUE(HeapOnNode{}.write()->empty());
}

TEST(HeapOnNodeTest, FillLevelsComeFromTheBlockRecords) {
  // The pairs sit on both sides of the steps, and a step belongs to the fuller level: 3585 free
  // bytes give level 0, 3584 give 1.
  const std::vector<std::pair<std::int64_t, int>> table = {
      {8000, 0}, {3585, 0}, {3584, 1}, {2561, 1}, {2560, 2}, {513, 8}, {512, 9}, {9, 14}, {8, 15}, {0, 15}};
  for (const auto& [free, level] : table) EXPECT_EQ(FillLevel::from_free_bytes(free).value, level) << free;

  HeapOnNode heap;
  // The records claim 8160 bytes although each block stores a 2-byte item, so a level of 15 can
  // only come from the records: 8176 - 2 - 8160 - 6 = 8 free bytes.
  heap.blocks = std::vector<HeapOnNodeBlockInfo>(9, {8160, 1});
  heap.blocks[0] = {5000, 1};  // 8176 - 12 - 5000 - 6 = 3158 free: level 1
  heap.blocks[1] = {10, 1};    // level 0
  for (std::uint16_t b = 0; b < 9; ++b) heap.set_item({b, 1}, bytes({b, b}));
  auto chunks = heap.write();
  ASSERT_TRUE(chunks.has_value());
  ASSERT_EQ(chunks->size(), 9u);
  // One byte holds two levels, the lower block in the low four bits: level 1 for block 0 and level
  // 0 for block 1 give 0x01.
  EXPECT_EQ((*chunks)[0][8], 0x01);  // blocks 0 and 1
  EXPECT_EQ((*chunks)[0][9], 0xFF);  // blocks 2 and 3: full
  // Block 8 carries the bitmap header: its own level, then nothing for blocks that do not exist.
  const Bytes& b8 = (*chunks)[8];
  EXPECT_EQ(b8[2], 0x0F);
  EXPECT_EQ(b8[3], 0x00);
  EXPECT_EQ(b8[0], 68);  // 66-byte header + 2-byte item
  auto reread = HeapOnNode::read(*chunks);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(test::ltp::item(*reread, {8, 1}), bytes({8, 8}));
}

TEST(HeapOnNodeTest, MalformedHeapsGiveErrorValues) {
  Bytes ib_hnpm_past_end = raw_block0(0, bytes({1, 2}), {12, 14});
  ib_hnpm_past_end[0] = 200;
  Bytes truncated_map = raw_block0(0, bytes({1, 2}), {12, 14});
  // The map of one item is the last 8 bytes, starting with cAlloc. A count of 100 needs 101
  // offsets where only two follow.
  truncated_map[truncated_map.size() - 8] = 100;  // cAlloc 100
  // Offsets that go back and forth would copy most of the block again for every item.
  std::vector<std::uint16_t> zig_zag = {12};
  for (int i = 0; i < 1000; ++i) zig_zag.insert(zig_zag.end(), {4000, 12});
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    Kind expected;
  };
  // Running out of bytes gives Io, while bytes that are present but contradict each other give
  // InvalidHeapOnNode. The 3-byte second block puts its page map at offset 2, where one byte is
  // left.
  const std::vector<Case> cases = {
      {"no chunks", {}, Kind::InvalidHeapOnNode},
      {"bad bSig", {raw_block0(0, bytes({1, 2}), {12, 14}, 0xED)}, Kind::InvalidHeapOnNode},
      {"chunk shorter than its header", {bytes({0x0C, 0, 0xEC, 0xBC, 0})}, Kind::Io},
      {"hidUserRoot with type bits", {raw_block0(0x21, bytes({1, 2}), {12, 14})}, Kind::InvalidHeapIdType},
      {"hidUserRoot with index 0", {raw_block0(0x10000, bytes({1, 2}), {12, 14})}, Kind::InvalidHeapIdIndex},
      {"offsets going backwards", {raw_block0(0, Bytes(8, 1), {12, 20, 14, 20})}, Kind::InvalidHeapOnNode},
      {"zig-zag offsets", {raw_block0(0, Bytes(4000, 1), zig_zag)}, Kind::InvalidHeapOnNode},
      {"offset past the block", {raw_block0(0, bytes({1, 2}), {12, 500})}, Kind::InvalidHeapOnNode},
      {"page map past the block", {ib_hnpm_past_end}, Kind::Io},
      {"page map cut short", {truncated_map}, Kind::Io},
      {"bad second block", {raw_block0(0, bytes({1, 2}), {12, 14}), bytes({0x02, 0x00, 0x01})}, Kind::Io},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto heap = HeapOnNode::read(c.chunks);
    ASSERT_FALSE(heap.has_value());
    EXPECT_EQ(heap.error().kind, c.expected);
  }
}

TEST(HeapIdTest, HidAndHnidDecoding) {
  EXPECT_EQ(hid(0x20), (HeapId{0, 1}));
  EXPECT_EQ(hid(0x0001'0020), (HeapId{1, 1}));
  EXPECT_EQ(hid(0), std::nullopt);
  EXPECT_EQ(HeapId::from_u32(0x1).error().kind, Kind::InvalidHeapIdType);
  EXPECT_EQ(HeapId::from_u32(0x0001'0000).error().kind, Kind::InvalidHeapIdIndex);

  EXPECT_EQ(*HeapOrNodeId::from_u32(0x21), (HeapOrNodeId{ndb::NodeId{0x21}}));
  EXPECT_EQ(*HeapOrNodeId::from_u32(0x0001'0020), (HeapOrNodeId{HeapId{1, 1}}));
  EXPECT_EQ(*HeapOrNodeId::from_u32(0), std::nullopt);
  EXPECT_EQ(HeapOrNodeId::from_u32(0x0001'0000).error().kind, Kind::InvalidHeapIdIndex);

  // The low five bits choose the meaning: zero makes a heap id, anything else a node id.
  // 0xFFFF'FFE0 is the highest heap id, block 65535 and item 2047.
  for (std::uint32_t v : {0u, 0x20u, 0xFFFF'FFE0u, 0x21u, 0x8000'0024u}) {
    Bytes out;
    WritingHead writer(out);
    HeapOrNodeId::write_option(*HeapOrNodeId::from_u32(v), writer);
    auto reader = ReadingHead::over_borrowed(out);
    EXPECT_EQ(HeapOrNodeId::read_option(reader)->value_or(HeapOrNodeId{HeapId{}}).to_u32(), v == 0 ? 0 : v);
  }
  auto short_reader = ReadingHead::over_owned(bytes({0x20, 0}));
  EXPECT_EQ(HeapId::read_option(short_reader).error().kind, Kind::Io);
}

}  // namespace
}  // namespace velmor::file_format::pst::utf8::ltp
