// B-tree-on-heap: building, reading, looking up and removing keyed records on a heap, and hostile indexes.
#include <gtest/gtest.h>

#include "file_format/pst/utf8/ltp/btree_on_heap.hpp"
#include "file_format/pst/utf8/ltp/property_context.hpp"
#include "file_format/pst/utf8/ltp/table_context_row_id.hpp"
#include "ltp_test_support.hpp"

namespace velmor::file_format::pst::utf8::ltp {
namespace {

using test::ltp::bytes;
using test::ltp::Bytes;
using test::ltp::item;
using test::ltp::put_u16;
using test::ltp::put_u32;
using Kind = LtpError::Kind;
using Record = PropertyContextBTreeOnHeapRecord;
using Tree = BTreeOnHeap<Record>;

// Builds, reads, searches and empties B-trees stored as items on a heap, with property records as
// the payload. Some trees come from add_to_heap; others are put together by hand from leaf, index
// and header bytes, to get shapes such as repeated or self-referring entries. A parent item stores
// the heap ids of its children, so children are pushed first and the header last. Reading a tree
// collects its keys, while get_record takes the heap again to fetch a value, so the heap must
// remain available. Most ids have block 0, where the number is the item index shifted left by 5:
// item 1 is 0x20.
Record int32_record(std::uint16_t id, std::uint8_t value) {
  return {PropertyId{id}, PropertyType::from_code(0x0003), {value, 0, 0, 0}};
}

// Joins the records in the order given, without sorting. Each takes 8 bytes: a 2-byte key and 6
// bytes of data.
Bytes leaf_of(const std::vector<Record>& records) {
  Bytes out;
  for (const auto& r : records) {
    const auto b = r.write();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// Each entry takes 6 bytes, a 2-byte key and the 4-byte id of the child item. Ids are not checked,
// so zero, missing or self-referring children can be written.
Bytes index_of(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& entries) {
  Bytes out;
  for (const auto& [key, hid] : entries) {
    put_u16(out, key);
    put_u32(out, hid);
  }
  return out;
}

// The defaults describe a valid property tree, so a test can spoil one field at a time. The result
// is 8 bytes long, with the root id in the last four.
Bytes header_bytes(std::uint32_t hid_root, std::uint8_t levels, std::uint8_t cb_key = 2, std::uint8_t cb_ent = 6,
                   std::uint8_t b_type = 0xB5) {
  Bytes out = bytes({b_type, cb_key, cb_ent, levels});
  put_u32(out, hid_root);
  return out;
}

TEST(BTreeOnHeapTest, NoRecordsGiveOneEmptyHeader) {
  HeapOnNode heap;
  auto header = Tree::add_to_heap(heap, {});
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(heap.items.size(), 1u);
  // A root id of 0 stands for a tree without a leaf, which reads as an empty key list and not as
  // an error.
  EXPECT_EQ(item(heap, *header), bytes({0xB5, 0x02, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00}));
  auto tree = Tree::read(heap, *header);
  ASSERT_TRUE(tree.has_value());
  EXPECT_TRUE(tree->keys().empty());
  EXPECT_EQ(tree->get_record(heap, PropertyId{0x3001}).error().kind, Kind::ItemNotFoundOnBTreeOnHeap);
}

TEST(BTreeOnHeapTest, TwentyFiveRecordsMakeThreeLeavesAndOneIndexLevel) {
  std::vector<Record> records;
  // Records are added from the highest key to the lowest, so the ascending keys checked below
  // prove that building sorts them.
  for (int i = 25; i >= 1; --i) records.push_back(int32_record(static_cast<std::uint16_t>(0x1000 + i), static_cast<std::uint8_t>(i)));
  HeapOnNode heap;
  auto header = Tree::add_to_heap(heap, records);
  ASSERT_TRUE(header.has_value());
  // Pushed in order: three leaves, the index item, the header.
  EXPECT_EQ(*header, (HeapId{0, 5}));
  // Twenty-five records are split 10, 10 and 5, giving 80, 80 and 40 bytes at 8 bytes a record.
  EXPECT_EQ(item(heap, {0, 1}).size(), 80u);
  EXPECT_EQ(item(heap, {0, 2}).size(), 80u);
  EXPECT_EQ(item(heap, {0, 3}).size(), 40u);
  // An index entry carries the first key of its leaf: records 1, 11 and 21 give 0x1001, 0x100B and
  // 0x1015. The ids are items 1, 2 and 3 shifted left by 5.
  EXPECT_EQ(item(heap, {0, 4}), index_of({{0x1001, 0x20}, {0x100B, 0x40}, {0x1015, 0x60}}));
  // The root is the index item, number 4, hence 0x80, with one index level above the leaves.
  EXPECT_EQ(item(heap, {0, 5}), header_bytes(0x80, 1));

  auto tree = Tree::read(heap, *header);
  ASSERT_TRUE(tree.has_value());
  ASSERT_EQ(tree->keys().size(), 25u);
  EXPECT_EQ(tree->keys().front(), PropertyId{0x1001});
  for (int i = 1; i <= 25; ++i) {
    auto record = tree->get_record(heap, PropertyId{static_cast<std::uint16_t>(0x1000 + i)});
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->value[0], i);
  }

  auto removed = Tree::remove_from_heap(heap, *header);
  ASSERT_TRUE(removed.has_value());
  ASSERT_EQ(removed->size(), 25u);
  for (std::size_t i = 0; i < 25; ++i) EXPECT_EQ(removed->at(i).property_id.value, 0x1001 + i);
  // Removal empties the leaves, the index and the header, but their ids stay in the item map.
  for (const auto& [id, bytes] : heap.items) EXPECT_TRUE(bytes.empty());
}

TEST(BTreeOnHeapTest, FullItemsKeepUpTo447RecordsInOneLeafWithoutAnIndexLevel) {
  const auto fill = BTreeOnHeapFill::full_items<Record>();
  // Both limits come from the same item size: 447 records of 8 bytes and 596 index entries of 6
  // bytes each make 3576 bytes.
  EXPECT_EQ(fill.leaf_records, 447u);
  EXPECT_EQ(fill.index_entries, 596u);
  EXPECT_EQ(BTreeOnHeapFill::full_items<TableContextRowId>().leaf_records, 447u);
  struct Case {
    std::size_t records;
    std::uint8_t levels;
    std::vector<std::size_t> leaf_sizes;
  };
  // One record more than a full leaf starts a second leaf of 8 bytes, and two leaves need an index
  // level to join them.
  for (const auto& c : std::vector<Case>{{447, 0, {3576}}, {448, 1, {3576, 8}}}) {
    SCOPED_TRACE(c.records);
    std::vector<Record> records;
    for (std::size_t i = 0; i < c.records; ++i) records.push_back(int32_record(static_cast<std::uint16_t>(0x4000 + i), 1));
    HeapOnNode heap;
    auto header = Tree::add_to_heap(heap, records, fill);
    ASSERT_TRUE(header.has_value());
    auto header_item = item(heap, *header);
    EXPECT_EQ(header_item[3], c.levels);
    for (std::size_t i = 0; i < c.leaf_sizes.size(); ++i) {
      EXPECT_EQ(item(heap, {0, static_cast<std::uint16_t>(i + 1)}).size(), c.leaf_sizes[i]);
    }
    auto tree = Tree::read(heap, *header);
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(tree->keys().size(), c.records);
    // With 448 records the last key is alone in the second leaf, so this lookup depends on the
    // index entry for it.
    EXPECT_TRUE(tree->get_record(heap, PropertyId{static_cast<std::uint16_t>(0x4000 + c.records - 1)}).has_value());
  }
}

TEST(BTreeOnHeapTest, EqualKeysAreAllStoredAndTheLaterSlotWins) {
  HeapOnNode heap;
  // Sorting has to be stable: the result is 5, then 7 with value 1, then 7 with value 2. The
  // lookup must return the 2, and removal must hand back both records with key 7.
  auto header = Tree::add_to_heap(heap, {int32_record(7, 1), int32_record(5, 9), int32_record(7, 2)});
  ASSERT_TRUE(header.has_value());
  auto tree = Tree::read(heap, *header);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->get_record(heap, PropertyId{7})->value[0], 2);
  auto removed = Tree::remove_from_heap(heap, *header);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, (std::vector<Record>{int32_record(5, 9), int32_record(7, 1), int32_record(7, 2)}));
}

TEST(BTreeOnHeapTest, ZeroHidsAndPartialRecordsAreSkipped) {
  HeapOnNode heap;
  Bytes leaf = leaf_of({int32_record(1, 1), int32_record(2, 2)});
  leaf.insert(leaf.end(), {9, 9, 9, 9});  // 20 bytes: two records and 4 stray bytes
  const auto leaf_id = *heap.push_item_on_heap(leaf);
  // The first entry has id 0 and must be passed over. Treating it as a child would fail the read,
  // unlike the second entry, which leads to the leaf.
  const auto index_id = *heap.push_item_on_heap(index_of({{0, 0}, {1, leaf_id.to_u32()}}));
  const auto header = *heap.push_item_on_heap(header_bytes(index_id.to_u32(), 1));
  auto tree = Tree::read(heap, header);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->keys(), (std::vector<PropertyId>{{1}, {2}}));
  EXPECT_EQ(Tree::remove_from_heap(heap, header)->size(), 2u);
}

TEST(BTreeOnHeapTest, RepeatedIndexEntriesAreWalkedOnce) {
  // 200 index levels, each listing the level below twice: a walk that follows every entry would visit the
  // leaf 2^200 times. Another index item lists itself.
  HeapOnNode heap;
  auto below = *heap.push_item_on_heap(leaf_of({int32_record(3, 3), int32_record(4, 4)}));
  // The variable below always holds the newest item, so each round puts one index on top of the
  // last. After the loop it is the root, and the header must state the same 200 levels.
  for (int level = 1; level <= 200; ++level) {
    below = *heap.push_item_on_heap(index_of({{3, below.to_u32()}, {3, below.to_u32()}}));
  }
  const auto header = *heap.push_item_on_heap(header_bytes(below.to_u32(), 200));
  auto tree = Tree::read(heap, header);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->keys(), (std::vector<PropertyId>{{3}, {4}}));
  auto removed = Tree::remove_from_heap(heap, header);
  ASSERT_TRUE(removed.has_value());
  // A leaf visited twice would give four records; removal has to skip repeats just as reading
  // does.
  EXPECT_EQ(removed->size(), 2u);

  HeapOnNode cyclic;
  const auto leaf = *cyclic.push_item_on_heap(leaf_of({int32_record(8, 8)}));
  // An item can list itself only if its id is known before it is pushed. The second item on a
  // fresh heap gets index 2, and the assertion confirms it.
  const HeapId self{0, 2};
  ASSERT_EQ(*cyclic.push_item_on_heap(index_of({{8, self.to_u32()}, {8, leaf.to_u32()}})), self);
  // Levels 1: the self entry is walked as a leaf only if it was not visited yet, and it was.
  const auto cyclic_header = *cyclic.push_item_on_heap(header_bytes(self.to_u32(), 1));
  auto cyclic_tree = Tree::read(cyclic, cyclic_header);
  ASSERT_TRUE(cyclic_tree.has_value());
  EXPECT_EQ(cyclic_tree->keys(), (std::vector<PropertyId>{{8}}));
}

TEST(BTreeOnHeapTest, BadHeadersAndMissingItemsGiveErrorValues) {
  struct Case {
    const char* name;
    Bytes header;
    Kind expected;
  };
  // The first row ends after the key size, so reading on would give Io instead. The size rows use
  // root 0, a valid empty root, leaving the size as the only cause. 0x21 has a bit set in the low
  // five, the type part; 0x10000 has an index part of zero; 0x00030020 is well formed, but its
  // block 3 holds no such item.
  const std::vector<Case> cases = {
      {"cbKey 3 fails before cbEnt is read", bytes({0xB5, 0x03}), Kind::InvalidBTreeOnHeapHeader},
      {"cbKey 4 is a row index", header_bytes(0, 0, 4, 4), Kind::InvalidBTreeOnHeapHeader},
      {"cbEnt 4", header_bytes(0, 0, 2, 4), Kind::InvalidBTreeOnHeapHeader},
      {"bType not 0xB5", header_bytes(0, 0, 2, 6, 0xB4), Kind::InvalidBTreeOnHeapHeader},
      {"hidRoot with type bits", header_bytes(0x21, 0), Kind::InvalidHeapIdType},
      {"hidRoot with index 0", header_bytes(0x10000, 0), Kind::InvalidHeapIdIndex},
      {"header cut short", bytes({0xB5, 0x02, 0x06}), Kind::Io},
      {"root item missing", header_bytes(0x0003'0020, 0), Kind::ItemNotFoundOnHeap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeapOnNode heap;
    const auto id = *heap.push_item_on_heap(c.header);
    auto tree = Tree::read(heap, id);
    ASSERT_FALSE(tree.has_value());
    EXPECT_EQ(tree.error().kind, c.expected);
    // Removal has to refuse the same header with the same kind as reading.
    auto removed = Tree::remove_from_heap(heap, id);
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().kind, c.expected);
  }
  HeapOnNode heap;
  EXPECT_EQ(Tree::read(heap, {0, 1}).error().kind, Kind::ItemNotFoundOnHeap);
  EXPECT_EQ(Tree::remove_from_heap(heap, {0, 1}).error().kind, Kind::ItemNotFoundOnHeap);
  // A missing index child fails the whole read.
  const auto index_id = *heap.push_item_on_heap(index_of({{1, 0x0002'0020}}));
  const auto header = *heap.push_item_on_heap(header_bytes(index_id.to_u32(), 1));
  EXPECT_EQ(Tree::read(heap, header).error().kind, Kind::ItemNotFoundOnHeap);
}

TEST(BTreeOnHeapTest, AddFailsWhenAnItemFitsNoBlock) {
  HeapOnNode heap;
  // 0x10000 blocks are as many as the 16-bit block part of a heap id can number, so the heap
  // cannot gain another block for the leaf. The failed push must come back from add_to_heap as an
  // error value.
  heap.blocks = std::vector<HeapOnNodeBlockInfo>(0x10000, {8176, 1});
  auto header = Tree::add_to_heap(heap, {int32_record(1, 1)});
  ASSERT_FALSE(header.has_value());
  EXPECT_EQ(header.error().kind, Kind::ItemTooLargeForHeap);
}

}  // namespace
}  // namespace velmor::file_format::pst::utf8::ltp
