// Property context: properties read inline, from the heap and from subnodes; rebuilding and writing back.
#include <gtest/gtest.h>

#include "file_format/pst/utf8/ltp/property_context.hpp"
#include "ltp_test_support.hpp"

namespace velmor::file_format::pst::utf8::ltp {
namespace {

using test::ltp::bytes;
using test::ltp::Bytes;
using Kind = LtpError::Kind;
using Record = PropertyContextBTreeOnHeapRecord;

// The value is stored little-endian, as it would lie in the file: 0x0102'0304 becomes 4, 3, 2, 1.
// It is either the property itself or a reference to it, depending on the type.
Record record(std::uint16_t id, std::uint16_t type, std::uint32_t value) {
  return {PropertyId{id}, PropertyType::from_code(type),
          {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
           static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)}};
}

// Data trees by their first block id, standing in for the node database.
DataTreeReader fake_data_trees(std::map<std::uint64_t, DataChunks> trees) {
  return [trees = std::move(trees)](ndb::BlockBid bid) -> std::expected<DataChunks, ndb::NdbError> {
    const auto it = trees.find(bid.value);
    // A block id without a tree fails with an error that carries the id, which lets a test check
    // that the id comes through unchanged.
    if (it == trees.end()) return std::unexpected(ndb::NdbError::dangling_block_id(bid));
    return it->second;
  };
}

// The node holds the property context and the reader serves its subnodes. Only block id 0x40 has a
// tree, of two chunks, so any other id is unreadable.
struct Fixture {
  ndb::Node node;
  DataTreeReader data = fake_data_trees({{0x40, {bytes({1, 2, 3}), bytes({4, 5})}}});
};

// A PC of a message-like node: values inline, on the heap, in subnodes, and broken references.
Fixture make_fixture(std::uint8_t client_signature = 0xBC) {
  HeapOnNode heap;
  heap.client_signature = HeapOnNodeClientSignature::from_byte(client_signature);
  // Values go on the heap before the records are built, because a record stores the id that the
  // push returned.
  const auto name = *heap.push_item_on_heap(bytes({'H', 0, 'i', 0}));
  const auto eight = *heap.push_item_on_heap(bytes({1, 0, 0, 0, 0, 0, 0, 0x80}));
  const std::vector<Record> records = {
      record(0x3001, 0x001F, name.to_u32()),
      record(0x3602, 0x0003, 0x0102'0304),
      record(0x360A, 0x000B, 1),
      record(0x3003, 0x001F, 0),
      record(0x0E00, 0x0102, 0x21),        // subnode with two data blocks
      record(0x0E01, 0x0002, 0x41),        // a type outside the table: resolved as an HNID
      record(0x0E02, 0x0102, 0x61),        // subnode without data
      record(0x0E03, 0x0102, 0x81),        // subnode whose data tree is unreadable
      record(0x0E04, 0x0102, 0x0005'0020), // heap item that does not exist
      record(0x0E05, 0x0102, 0x0001'0000), // HNID with index 0
      record(0x0E06, 0x0014, eight.to_u32()),
      record(0x0E07, 0x9999, name.to_u32()),
  };
  // add_to_heap returns the id of the tree's header item. It has to become the user root before
  // the heap is written, as reading a context starts from there.
  heap.hid_user_root = *BTreeOnHeap<Record>::add_to_heap(heap, records);
  Fixture f;
  f.node.data = *heap.write();
  f.node.nid = ndb::NodeId{0x200024};
  // 0x21 leads to the readable tree 0x40, 0x61 has no data block, and 0x81 names block 0x99, which
  // the reader does not know. 0x41 is left out, so a reference to it dangles.
  f.node.subnodes = {
      {ndb::NodeId{0x21}, {ndb::NodeId{0x21}, ndb::BlockBid{0x40}, std::nullopt}},
      {ndb::NodeId{0x61}, {ndb::NodeId{0x61}, std::nullopt, std::nullopt}},
      {ndb::NodeId{0x81}, {ndb::NodeId{0x81}, ndb::BlockBid{0x99}, std::nullopt}},
  };
  return f;
}

struct Expectation {
  std::uint16_t id;
  std::expected<Bytes, Kind> value;
};

// Inline values come back as all four stored bytes, even for the boolean 0x360A, and a zero
// reference is an empty value and not an error. The chunks of a subnode are joined, {1, 2, 3} and
// {4, 5} giving five bytes. 0x1234 has no record at all, which is a different error from a record
// whose target is missing.
const std::vector<Expectation>& expectations() {
  static const std::vector<Expectation> table = {
      {0x3001, bytes({'H', 0, 'i', 0})},
      {0x3602, bytes({4, 3, 2, 1})},
      {0x360A, bytes({1, 0, 0, 0})},
      {0x3003, Bytes{}},
      {0x0E00, bytes({1, 2, 3, 4, 5})},
      {0x0E01, std::unexpected(Kind::DanglingSubnodeId)},
      {0x0E02, std::unexpected(Kind::DataBlockIdIsZero)},
      {0x0E03, std::unexpected(Kind::Ndb)},
      {0x0E04, std::unexpected(Kind::ItemNotFoundOnHeap)},
      {0x0E05, std::unexpected(Kind::InvalidHeapIdIndex)},
      {0x0E06, bytes({1, 0, 0, 0, 0, 0, 0, 0x80})},
      {0x0E07, bytes({'H', 0, 'i', 0})},
      {0x1234, std::unexpected(Kind::ItemNotFoundOnBTreeOnHeap)},
  };
  return table;
}

// Runs the whole table against one context, so the same call can follow a read, a rebuild and a
// rewrite. Errors are compared by kind only. A failed ASSERT leaves this helper but not the
// calling test.
void expect_properties(const PropertyContext& pc, const DataTreeReader& data) {
  for (const auto& e : expectations()) {
    SCOPED_TRACE(e.id);
    auto value = pc.get_property(data, PropertyId{e.id});
    if (e.value) {
      ASSERT_TRUE(value.has_value()) << variant_name(value.error());
      EXPECT_EQ(*value, *e.value);
    } else {
      ASSERT_FALSE(value.has_value());
      EXPECT_EQ(value.error().kind, e.value.error());
    }
  }
}

TEST(PropertyContextTest, PropertiesResolveInlineOnTheHeapAndInSubnodes) {
  auto f = make_fixture();
  auto pc = PropertyContext::read(f.node);
  ASSERT_TRUE(pc.has_value());
  EXPECT_EQ(pc->nid, f.node.nid);
  expect_properties(*pc, f.data);
  auto ndb_failure = pc->get_property(f.data, PropertyId{0x0E03});
  // The error of the data tree reader is wrapped whole, so the caller still sees which block id
  // was missing.
  EXPECT_EQ(ndb_failure.error(), LtpError(ndb::NdbError::dangling_block_id(ndb::BlockBid{0x99})));
  EXPECT_EQ(pc->btree_on_heap.get_record(pc->heap_on_node, PropertyId{0x0E07})->property_type.code(), 0x9999);
}

TEST(PropertyContextTest, RebuildAndWriteGiveBackEveryProperty) {
  auto f = make_fixture();
  auto pc = PropertyContext::read(f.node);
  ASSERT_TRUE(pc.has_value());
  const auto old_root = *pc->heap_on_node.hid_user_root;
  ASSERT_TRUE(pc->rebuild_btree().has_value());
  // The rebuild puts a new tree on the heap and moves the user root to it, so an id of the old
  // root must not be kept across the call.
  EXPECT_NE(*pc->heap_on_node.hid_user_root, old_root);
  expect_properties(*pc, f.data);

  // write consumes the context, so everything to be checked on it has to come first. The original
  // is read again from the fixture further down for the same reason.
  auto node = std::move(*pc).write();
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->subnodes, f.node.subnodes);
  EXPECT_EQ(node->nid, f.node.nid);
  auto reread = PropertyContext::read(*node);
  ASSERT_TRUE(reread.has_value());
  expect_properties(*reread, f.data);
  const auto original = *PropertyContext::read(f.node);
  ASSERT_EQ(reread->btree_on_heap.keys(), original.btree_on_heap.keys());
  // Equal records include the four value bytes, so heap references were carried over as they are.
  // That only works because heap items keep their ids through the rebuild and the write.
  for (const auto& key : original.btree_on_heap.keys()) {
    EXPECT_EQ(reread->btree_on_heap.get_record(reread->heap_on_node, key),
              original.btree_on_heap.get_record(original.heap_on_node, key));
  }
}

TEST(PropertyContextTest, ATableSignatureDoesNotMatterButAMissingRootDoes) {
  auto table_signed = make_fixture(0x7C);
  EXPECT_TRUE(PropertyContext::read(table_signed.node).has_value());

  HeapOnNode heap;
  heap.push_item_on_heap(bytes({1, 2}));
  ndb::Node no_root{*heap.write(), {}, ndb::NodeId{0x22}};
  EXPECT_EQ(PropertyContext::read(no_root).error().kind, Kind::HidUserRootIsNone);

  // The header is well formed but describes 4-byte keys and 4-byte entries, the shape of a table's
  // row index. A property context needs 2-byte keys and 6-byte entries, so the sizes must be
  // checked before any record is cut.
  heap.hid_user_root = *heap.push_item_on_heap(bytes({0xB5, 0x04, 0x04, 0, 0, 0, 0, 0}));
  ndb::Node row_index_root{*heap.write(), {}, ndb::NodeId{0x22}};
  EXPECT_EQ(PropertyContext::read(row_index_root).error().kind, Kind::InvalidBTreeOnHeapHeader);
  // A default node has no data chunks, so the heap read fails before a root is looked for.
  EXPECT_EQ(PropertyContext::read(ndb::Node{}).error().kind, Kind::InvalidHeapOnNode);
}

}  // namespace
}  // namespace velmor::file_format::pst::utf8::ltp
