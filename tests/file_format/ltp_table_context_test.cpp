// Table context: TCINFO, row matrix and row index; cells looked up, rows filtered out and the table rewritten.
#include <gtest/gtest.h>

#include "file_format/pst/utf8/ltp/table_context.hpp"
#include "ltp_test_support.hpp"

namespace velmor::file_format::pst::utf8::ltp {
namespace {

using test::ltp::bytes;
using test::ltp::Bytes;
using test::ltp::item;
using test::ltp::put_u32;
using Kind = LtpError::Kind;
using MatrixKind = TableContextMatrixError::Kind;
using RowKind = TableContextRowError::Kind;

// Twenty bytes of cells and one byte of existence bits.
constexpr std::uint16_t kRowSize = 21;
// The low five bits of 0x3F are not zero, so as an HNID it decodes to a node id and not to a heap
// item.
const ndb::NodeId kMatrixSubnode{0x3F};
constexpr std::uint64_t kMatrixBid = 0x100;

TableContextInfo info_with_row_size(std::uint16_t row_size) {
  TableContextInfo info;
  // The last of the four ends is the row size. Setting all four alike is enough for code that only
  // cuts rows.
  info.rgib = {row_size, row_size, row_size, row_size};
  return info;
}

// Columns: row id, a 32-bit integer, a string by HNID and an 8-byte time; then one byte of cell existence.
TableContextInfo contents_info() {
  TableContextInfo info;
  // Each column gives tag, offset in the row, cell size and existence bit. By offset the cells are
  // the id at 0, the integer at 4, the string reference at 8 and the time at 12, ending at 20. The
  // list itself is in neither tag nor offset order.
  info.columns = {{0x0E06'0040, 12, 8, 3}, {0x67F2'0003, 0, 4, 0}, {0x3001'001F, 8, 4, 2}, {0x0E07'0003, 4, 4, 1}};
  info.rgib = {20, 20, 20, kRowSize};
  return info;
}

struct Table {
  ndb::Node node;
  DataChunks matrix_chunks;  // what the matrix subnode's data tree holds, when the matrix is in a subnode
  DataTreeReader data() const {
    // The reader owns a copy of the chunks, so it stays valid without the table, but it does not
    // see later changes to matrix_chunks. After a rewrite, data() has to be called again.
    return [chunks = matrix_chunks](ndb::BlockBid bid) -> std::expected<DataChunks, ndb::NdbError> {
      if (bid.value != kMatrixBid) return std::unexpected(ndb::NdbError::dangling_block_id(bid));
      return chunks;
    };
  }
};

// A contents table with one row per id: flags = id * 2, a name "N<i>" on the heap (or HNID 0 for id 0x64)
// and a time whose bytes are 1..8.
Table make_table(const std::vector<std::uint32_t>& ids, bool matrix_in_subnode) {
  // The order of the pushes follows the references: names before the rows that hold their ids, the
  // matrix and the row index before the info that points at both, and the info last, as the user
  // root. The names are made from a single digit, so at most ten rows keep readable names.
  HeapOnNode heap;
  heap.client_signature = HeapOnNodeClientSignature::from_byte(0x7C);
  Bytes matrix;
  std::vector<TableContextRowId> index;
  for (std::uint32_t i = 0; i < ids.size(); ++i) {
    const auto name = *heap.push_item_on_heap(bytes({'N', 0, static_cast<int>('0' + i), 0}));
    put_u32(matrix, ids[i]);
    put_u32(matrix, ids[i] * 2);
    put_u32(matrix, ids[i] == 0x64 ? 0 : name.to_u32());
    for (int b = 1; b <= 8; ++b) matrix.push_back(static_cast<std::uint8_t>(b));
    // The four highest bits mark the cells of columns 0 to 3 as present, the first column being
    // the top bit.
    matrix.push_back(0xF0);
    // The index maps a row id to its position in the matrix, counted in rows and not in bytes.
    index.push_back({ids[i], i});
  }
  auto info = contents_info();
  Table table;
  if (matrix_in_subnode) {
    info.hnid_rows = HeapOrNodeId{kMatrixSubnode};
    table.matrix_chunks = {matrix};
    // The subnode stores only a block id. The rows themselves are served by data(), so both have
    // to agree on kMatrixBid.
    table.node.subnodes = {{kMatrixSubnode, {kMatrixSubnode, ndb::BlockBid{kMatrixBid}, std::nullopt}}};
  } else if (!ids.empty()) {
    info.hnid_rows = HeapOrNodeId{*heap.push_item_on_heap(matrix)};
  }
  info.hid_row_index = *BTreeOnHeap<TableContextRowId>::add_to_heap(heap, index);
  heap.hid_user_root = *heap.push_item_on_heap(info.write());
  table.node.data = *heap.write();
  table.node.nid = ndb::NodeId{0x8022 + 0xC};  // a contents table
  return table;
}

TEST(TableContextInfoTest, WrittenWithColumnsInTagOrder) {
  TableContextInfo info;
  info.columns = {{0x3001'001F, 8, 4, 2}, {0x0E07'0003, 4, 4, 1}, {0x67F2'0003, 0, 4, 0}};
  info.rgib = {12, 12, 12, 13};
  info.hid_row_index = HeapId{0, 2};
  info.hnid_rows = HeapOrNodeId{ndb::NodeId{0x3F}};
  Bytes raw = info.write();
  raw[18] = 0x77;  // hidIndex is read and dropped
  // The fixed part takes 22 bytes and each column 8, so three columns give 22 + 24 = 46.
  ASSERT_EQ(raw.size(), 46u);
  auto reader = ReadingHead::over_borrowed(raw);
  auto read = TableContextInfo::read(reader);
  ASSERT_TRUE(read.has_value());
  auto sorted = info;
  // Writing sorts the columns by the whole tag, 0x0E07'0003, 0x3001'001F, 0x67F2'0003, so what is
  // read back differs in order from the info that was written.
  sorted.columns = {info.columns[1], info.columns[0], info.columns[2]};
  EXPECT_EQ(*read, sorted);
  const Bytes again = read->write();
  EXPECT_EQ(Bytes(again.begin() + 18, again.begin() + 22), Bytes(4, 0));
  // Tags are little-endian, so the fourth byte of the first column is the highest byte of
  // 0x0E07'0003. The third column starts at 22 + 16 = 38, and its third byte is the 0xF2 of
  // 0x67F2'0003.
  EXPECT_EQ(again[22 + 3], 0x0E);  // lowest tag first
  EXPECT_EQ(again[38 + 2], 0xF2);  // highest tag last
  EXPECT_EQ(read->get_column_description(PropertyId{0x3001})->ib_data, 8);
  EXPECT_EQ(read->get_column_description(PropertyId{0x3002}).error().kind, Kind::TableContextColumnDescriptionNotFound);

  Bytes bad_type = info.write();
  bad_type[0] = 0x7D;
  auto bad_reader = ReadingHead::over_borrowed(bad_type);
  EXPECT_EQ(TableContextInfo::read(bad_reader).error().kind, Kind::InvalidTableContextInfo);
  Bytes short_bytes = info.write();
  // 40 bytes hold the fixed part and two columns, then only two bytes of the third.
  short_bytes.resize(40);
  short_bytes[0] = 0x7D;  // the short read is found before bType is compared
  auto short_reader = ReadingHead::over_borrowed(short_bytes);
  EXPECT_EQ(TableContextInfo::read(short_reader).error().kind, Kind::Io);
}

TEST(TableContextMatrixTest, RowsAreCutByRowSize) {
  Bytes chunk(100, 0);
  chunk[0] = 1;
  chunk[40] = 2;
  // Each chunk is cut on its own. The 20 bytes left over from the first chunk are not joined with
  // the 39 of the second, although together they would be long enough for a row.
  auto matrix = TableContextMatrix::read({chunk, Bytes(39, 9)}, info_with_row_size(40));
  ASSERT_TRUE(matrix.has_value());
  EXPECT_EQ(matrix->rows.size(), 2u);  // the last 20 bytes and the short chunk hold no row

  Bytes twice(80, 0);
  twice[0] = 5;
  twice[4] = 0xAA;
  // Both rows start with id 5, and the map has one entry per id, so a repeated id leaves one row
  // and not two.
  twice[40] = 5;
  twice[44] = 0xBB;
  matrix = TableContextMatrix::read({twice}, info_with_row_size(40));
  ASSERT_TRUE(matrix.has_value());
  ASSERT_EQ(matrix->rows.size(), 1u);
  EXPECT_EQ(matrix->rows.at(5)[4], 0xBB);  // the later row wins

  // Row sizes that cannot hold a row id are refused instead of dividing by zero.
  for (std::uint16_t row_size : {0, 1, 3}) {
    SCOPED_TRACE(row_size);
    auto bad = TableContextMatrix::read({Bytes(8, 1)}, info_with_row_size(row_size));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, MatrixKind::FailedToReadTableContextRow);
    // The errors are nested: the matrix error carries the row error that says which part of the
    // row was missing. A row id needs four bytes.
    EXPECT_EQ(std::get<TableContextRowError>(bad.error().payload).kind, RowKind::FailedToReadRowId);
    // Without chunks no row is cut, so even an unusable row size gives an empty matrix and not an
    // error.
    EXPECT_TRUE(TableContextMatrix::read({}, info_with_row_size(row_size))->rows.empty());
  }
}

TEST(TableContextMatrixTest, CellsAndDanglingRows) {
  TableContextMatrix matrix;
  matrix.rows[7] = bytes({7, 0, 0, 0, 0xA, 0xB});
  EXPECT_EQ(matrix.get_property(7, {0x1000'0002, 4, 2, 0}), bytes({0xA, 0xB}));
  // The cell would run from byte 4 to byte 8 of a 6-byte row. The row exists, so this is a cell
  // error, unlike the missing row 8 below.
  auto past_end = matrix.get_property(7, {0x1000'0003, 4, 4, 0});
  ASSERT_FALSE(past_end.has_value());
  EXPECT_EQ(past_end.error().kind, MatrixKind::FailedToReadCell);
  EXPECT_EQ(std::get<TableContextRowError>(past_end.error().payload).kind, RowKind::FailedToCbDataBytes);
  EXPECT_EQ(matrix.get_property(8, {0x1000'0003, 0, 4, 0}).error().kind, MatrixKind::DanglingRowId);
}

TEST(TableContextMatrixTest, WritePacksRowsIntoChunksInRowIdOrder) {
  TableContextMatrix matrix;
  // Rows go in from the highest id to the lowest, so the order of the output cannot come from the
  // order of insertion.
  for (std::uint32_t id = 250; id >= 1; --id) {
    Bytes row(40, 0);
    row[0] = static_cast<std::uint8_t>(id);
    matrix.rows[id] = row;
  }
  auto written = matrix.write(info_with_row_size(40));
  ASSERT_TRUE(written.has_value());
  const auto& [row_ids, chunks] = *written;
  // A row never spans two chunks. One chunk of at most 8176 bytes takes 204 rows of 40 bytes,
  // which is 8160, and the other 46 rows take 1840.
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].size(), 8160u);
  EXPECT_EQ(chunks[1].size(), 1840u);
  ASSERT_EQ(row_ids.size(), 250u);
  EXPECT_EQ(row_ids.front(), (TableContextRowId{1, 0}));
  // Row positions go on counting across chunks: the last row is number 249 of the matrix, not
  // number 45 of the second chunk.
  EXPECT_EQ(row_ids.back(), (TableContextRowId{250, 249}));

  // A row size of 0 has no rows to cut, and one of 8177 is a byte more than a chunk can hold.
  for (std::uint16_t row_size : {0, 8177}) {
    EXPECT_EQ(matrix.write(info_with_row_size(row_size)).error().kind, Kind::InvalidTableContextInfo) << row_size;
  }
  EXPECT_TRUE(TableContextMatrix{}.write(info_with_row_size(40))->second.empty());
}

TEST(TableContextTest, TwentyFiveRowIdsMakeThreeLeavesAndOneIndexItem) {
  std::vector<TableContextRowId> rows;
  for (std::uint32_t i = 0; i < 25; ++i) rows.push_back({0x200024 + 32 * i, i});
  HeapOnNode heap;
  auto header = BTreeOnHeap<TableContextRowId>::add_to_heap(heap, rows);
  ASSERT_TRUE(header.has_value());
  // A record is a 4-byte row id and a 4-byte position, so the leaves hold 10, 10 and 5 records.
  // The index item has one entry of 8 bytes for each leaf, 3 * 8 = 24.
  EXPECT_EQ(item(heap, {0, 1}).size(), 80u);
  EXPECT_EQ(item(heap, {0, 2}).size(), 80u);
  EXPECT_EQ(item(heap, {0, 3}).size(), 40u);
  EXPECT_EQ(item(heap, {0, 4}).size(), 24u);
  // The header gives 4-byte keys, 4-byte entries, one index level and the root 0x80, which is item
  // 4. With a single leaf the level would be 0 and the root the leaf itself.
  EXPECT_EQ(item(heap, *header), bytes({0xB5, 0x04, 0x04, 0x01, 0x80, 0x00, 0x00, 0x00}));
}

TEST(TableContextTest, CellsOfHeapAndSubnodeMatrices) {
  for (bool in_subnode : {false, true}) {
    SCOPED_TRACE(in_subnode ? "matrix in a subnode" : "matrix on the heap");
    const auto table = make_table({0x2000'24, 0x64, 0x1000'24}, in_subnode);
    auto tc = TableContext::read(table.node);
    ASSERT_TRUE(tc.has_value());
    // Ids come back in ascending order, whatever order the rows have in the matrix.
    EXPECT_EQ(tc->row_ids(), (std::vector<std::uint32_t>{0x64, 0x1000'24, 0x2000'24}));
    const auto data = table.data();
    // The integer cell holds twice the id, 0x200048, as little-endian bytes. The name ends in 2
    // because this id was third in the list given to make_table.
    EXPECT_EQ(tc->get_property(data, 0x1000'24, PropertyId{0x0E07}), bytes({0x48, 0, 0x20, 0}));
    EXPECT_EQ(tc->get_property(data, 0x1000'24, PropertyId{0x3001}), bytes({'N', 0, '2', 0}));
    EXPECT_EQ(tc->get_property(data, 0x64, PropertyId{0x3001}), Bytes{});
    // An 8-byte time is the cell itself, not a reference.
    EXPECT_EQ(tc->get_property(data, 0x64, PropertyId{0x0E06}), bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    auto dangling = tc->get_property(data, 0x99, PropertyId{0x3001});
    ASSERT_FALSE(dangling.has_value());
    // The whole error is compared, so a missing row must arrive as a matrix error inside the table
    // error.
    EXPECT_EQ(dangling.error(), LtpError(TableContextMatrixError{MatrixKind::DanglingRowId, {}}));
    // A property without a column fails before the matrix is read, even when it cannot be read.
    const DataTreeReader broken = [](ndb::BlockBid b) -> std::expected<DataChunks, ndb::NdbError> {
      return std::unexpected(ndb::NdbError::dangling_block_id(b));
    };
    EXPECT_EQ(tc->get_property(broken, 0x64, PropertyId{0x0E08}).error().kind,
              Kind::TableContextColumnDescriptionNotFound);
    if (in_subnode) {
      // Only a matrix in a subnode goes through the data tree reader, so only then does the broken
      // reader surface as an error.
      EXPECT_EQ(tc->get_property(broken, 0x64, PropertyId{0x3001}).error().kind, Kind::Ndb);
    }
  }
}

// Applies the pending rewrite of the matrix subnode the way the writer of a new file would.
DataChunks rewritten_matrix(const SubnodeRewrites& rewrites, const DataChunks& old_chunks) {
  // A rewrite is a function from the old node to the new one, stored under the subnode's id. No
  // entry means that the subnode stays as it is, which is the case when the matrix is on the heap.
  const auto it = rewrites.find(kMatrixSubnode);
  if (it == rewrites.end()) return old_chunks;
  return it->second(ndb::Node{old_chunks, {}, kMatrixSubnode}).data;
}

TEST(TableContextTest, FilterOutNodeIdRewritesRowsIndexAndInfo) {
  for (bool in_subnode : {false, true}) {
    SCOPED_TRACE(in_subnode ? "matrix in a subnode" : "matrix on the heap");
    auto table = make_table({0x2000'24, 0x64, 0x1000'24, 0x3000'24}, in_subnode);
    auto tc = TableContext::read(table.node);
    ASSERT_TRUE(tc.has_value());
    SubnodeRewrites rewrites;
    // 0x1000'24 is a row and 0x5 is not. An id without a row is passed over and does not make the
    // call fail.
    ASSERT_TRUE(tc->filter_out_node_id(table.data(), {ndb::NodeId{0x1000'24}, ndb::NodeId{0x5}}, rewrites).has_value());
    // A matrix on the heap is replaced within the table's own heap. One in a subnode lies outside
    // the node, so its new rows are handed to the caller as a pending rewrite.
    EXPECT_EQ(rewrites.size(), in_subnode ? 1u : 0u);
    // This must come before the next table.data(), or the new row index would be checked against
    // the old rows.
    table.matrix_chunks = rewritten_matrix(rewrites, table.matrix_chunks);

    auto node = std::move(*tc).write();
    ASSERT_TRUE(node.has_value());
    auto reread = TableContext::read(*node);
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(reread->row_ids(), (std::vector<std::uint32_t>{0x64, 0x2000'24, 0x3000'24}));
    auto matrix = reread->get_matrix(table.data());
    ASSERT_TRUE(matrix.has_value());
    EXPECT_EQ(matrix->rows.size(), 3u);
    // The fourth row still finds its name, so the heap references in the cells that remain are
    // still valid after the rewrite.
    EXPECT_EQ(reread->get_property(table.data(), 0x3000'24, PropertyId{0x3001}), bytes({'N', 0, '3', 0}));
    EXPECT_EQ(reread->get_property(table.data(), 0x2000'24, PropertyId{0x0E07}), bytes({0x48, 0, 0x40, 0}));
    // Row positions in the index agree with the rewritten matrix.
    const auto& hnid_rows = *reread->table_context_info.hnid_rows;
    const Bytes stored = in_subnode ? table.matrix_chunks.at(0) : item(reread->heap_on_node, *hnid_rows.heap_id());
    ASSERT_EQ(stored.size(), 3u * kRowSize);
    for (auto id : reread->row_ids()) {
      const auto record = reread->btree_on_heap.get_record(reread->heap_on_node, id);
      ASSERT_TRUE(record.has_value());
      // The position times the row size is the byte offset, so position 2 starts at byte 42. A
      // stale index would land on another row, whose first four bytes are a different id.
      const auto* row = stored.data() + record->row_index * kRowSize;
      EXPECT_EQ(Bytes(row, row + 4), (Bytes{static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
                                            static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 24)}));
    }
  }
}

TEST(TableContextTest, FilteringOutEveryRowLeavesNoMatrix) {
  for (bool in_subnode : {false, true}) {
    SCOPED_TRACE(in_subnode ? "matrix in a subnode" : "matrix on the heap");
    auto table = make_table({0x24, 0x44}, in_subnode);
    auto tc = TableContext::read(table.node);
    ASSERT_TRUE(tc.has_value());
    const auto old_matrix_item = tc->table_context_info.hnid_rows->heap_id();
    // The id is copied out before filtering, which changes hnid_rows and would leave nothing to
    // look the old item up by.
    const std::optional<HeapId> heap_item = old_matrix_item ? std::optional(*old_matrix_item) : std::nullopt;
    SubnodeRewrites rewrites;
    ASSERT_TRUE(tc->filter_out_node_id(table.data(), {ndb::NodeId{0x24}, ndb::NodeId{0x44}}, rewrites).has_value());
    EXPECT_TRUE(tc->table_context_info.matrix_is_empty());
    if (heap_item) {
      // The old matrix item is emptied but keeps its place, so the ids of the items after it do
      // not move.
      EXPECT_TRUE(item(tc->heap_on_node, *heap_item).empty());
    } else {
      EXPECT_TRUE(rewritten_matrix(rewrites, table.matrix_chunks).empty());
    }
    auto reread = TableContext::read(*std::move(*tc).write());
    ASSERT_TRUE(reread.has_value());
    EXPECT_TRUE(reread->row_ids().empty());
    // Asking for the matrix of an empty table is an error, but filtering the same table succeeds
    // and records no rewrite, so a caller can filter without checking for rows first.
    EXPECT_EQ(reread->get_matrix(table.data()).error().kind, Kind::HnidRowsIsNone);
    SubnodeRewrites none;
    EXPECT_TRUE(reread->filter_out_node_id(table.data(), {}, none).has_value());
    EXPECT_TRUE(none.empty());
  }
}

TEST(TableContextTest, RebuildWithNoRowsLeavesAnEmptyIndex) {
  auto table = make_table({0x24}, false);
  auto tc = TableContext::read(table.node);
  ASSERT_TRUE(tc.has_value());
  ASSERT_TRUE(tc->rebuild_btree({}).has_value());
  // An empty index is a header alone, with level 0 and a zero root. The header item must still
  // exist, since reading a table requires a row index id.
  EXPECT_EQ(item(tc->heap_on_node, *tc->table_context_info.hid_row_index), bytes({0xB5, 4, 4, 0, 0, 0, 0, 0}));
  auto reread = TableContext::read(*std::move(*tc).write());
  ASSERT_TRUE(reread.has_value());
  EXPECT_TRUE(reread->row_ids().empty());
}

TEST(TableContextTest, MalformedTablesGiveErrorValues) {
  // Builds a node whose heap holds nothing but the info item, so any id inside the info leads
  // nowhere.
  auto with_info = [](TableContextInfo info) {
    HeapOnNode heap;
    heap.hid_user_root = *heap.push_item_on_heap(info.write());
    return ndb::Node{*heap.write(), {}, ndb::NodeId{0x2D}};
  };
  EXPECT_EQ(TableContext::read(with_info(contents_info())).error().kind, Kind::HidRowIndexIsNone);
  auto dangling_index = contents_info();
  dangling_index.hid_row_index = HeapId{0, 9};
  // The row index is looked up while the table is read, so a bad id is refused at once and not at
  // the first cell.
  EXPECT_EQ(TableContext::read(with_info(dangling_index)).error().kind, Kind::ItemNotFoundOnHeap);

  HeapOnNode no_root;
  no_root.push_item_on_heap(bytes({1}));
  EXPECT_EQ(TableContext::read(ndb::Node{*no_root.write(), {}, {}}).error().kind, Kind::HidUserRootIsNone);

  // The matrix subnode is not among the node's subnodes.
  auto table = make_table({0x24}, true);
  table.node.subnodes.clear();
  auto tc = TableContext::read(table.node);
  // Reading the table does not fetch the matrix, so the missing subnode only shows when the rows
  // are needed, by get_matrix or by filtering.
  ASSERT_TRUE(tc.has_value());
  EXPECT_EQ(tc->get_matrix(table.data()).error().kind, Kind::DanglingSubnodeId);
  SubnodeRewrites rewrites;
  EXPECT_EQ(tc->filter_out_node_id(table.data(), {}, rewrites).error().kind, Kind::DanglingSubnodeId);

  // A row size too large to write back is refused, and the table is left as it was.
  auto large = make_table({0x24}, true);
  auto large_tc = TableContext::read(large.node);
  ASSERT_TRUE(large_tc.has_value());
  large_tc->table_context_info.rgib[3] = 9000;
  // The single chunk is exactly one row of 9000 bytes, so it reads without trouble and the refusal
  // comes from writing, where a row may have at most 8176 bytes.
  large.matrix_chunks = {Bytes(9000, 0x24)};
  EXPECT_EQ(large_tc->filter_out_node_id(large.data(), {}, rewrites).error().kind, Kind::InvalidTableContextInfo);
}

}  // namespace
}  // namespace velmor::file_format::pst::utf8::ltp
