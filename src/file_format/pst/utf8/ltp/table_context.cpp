/*
 * Opens a table node, looks up cells, and rewrites the table after rows are dropped or edited.
 * read builds the heap, takes the TCINFO from its user root and opens the row index the TCINFO
 * names; the row matrix stays in its heap item or subnode until get_matrix decodes it. The heap,
 * table_context_info and btree_on_heap describe the same table, so filter_out_node_id rebuilds the
 * index from the row numbers the new matrix gives and stores the TCINFO again. Subnode changes are
 * left in the caller's rewrites, and write hands back the heap chunks.
 */
#include "file_format/pst/utf8/ltp/table_context.hpp"

namespace velmor::file_format::pst::utf8::ltp {

using RowIndex = BTreeOnHeap<TableContextRowId>;

// An unlisted type has an HNID in its cell. Unlike a property context record, with its 4 value
// bytes, a cell can be wider, so 64-bit integers and times count as stored here.
bool TableContext::is_stored_in_row(std::uint16_t property_type) {
  switch (property_type) {
    case 0x0002:  // PtypInteger16
    case 0x0003:  // PtypInteger32
    case 0x0004:  // PtypFloating32
    case 0x0005:  // PtypFloating64
    case 0x0006:  // PtypCurrency
    case 0x0007:  // PtypFloatingTime
    case 0x000A:  // PtypErrorCode
    case 0x000B:  // PtypBoolean
    case 0x0014:  // PtypInteger64
    case 0x0040:  // PtypTime
      return true;
    default:
      return false;
  }
}

LtpResult<TableContext> TableContext::read(ndb::Node node) {
  VELMOR_TRY(heap, HeapOnNode::read(std::move(node.data)));
  if (!heap.hid_user_root) return std::unexpected(LtpError::Kind::HidUserRootIsNone);
  // info_bytes borrows from heap, so the TCINFO is decoded before heap is moved into the result.
  VELMOR_TRY(info_bytes, heap.get_item(*heap.hid_user_root));
  auto reader = ReadingHead::over_borrowed(info_bytes);
  VELMOR_TRY(info, TableContextInfo::read(reader));
  VELMOR_TRY(row_index_id, info.btree_heap_id());
  VELMOR_TRY(btree, RowIndex::read(heap, row_index_id));
  return TableContext{std::move(heap), std::move(info), std::move(btree), std::move(node.subnodes), node.nid};
}

LtpResult<TableContextMatrix> TableContext::get_matrix(const DataTreeReader& data) const {
  VELMOR_TRY(hnid_rows, table_context_info.matrix_heap_or_node_id());
  DataChunks chunks;
  if (const auto* subnode = hnid_rows.node_id()) {
    VELMOR_TRY(subnode_data, subnode_chunks(subnodes, *subnode, data));
    chunks = std::move(subnode_data);
  } else {
    VELMOR_TRY(item, heap_on_node.get_item(*hnid_rows.heap_id()));
    chunks.emplace_back(item.begin(), item.end());
  }
  // The records are read only for their errors: a row index that cannot be read fails the call,
  // though rows are later found by the row id in their own first bytes.
  for (const auto& [row_id, place] : btree_on_heap.places()) {
    VELMOR_TRY_VOID(btree_on_heap.get_record(heap_on_node, row_id));
  }
  auto matrix = TableContextMatrix::read(std::move(chunks), table_context_info);
  if (!matrix) return std::unexpected(LtpError(std::move(matrix.error())));
  return std::move(*matrix);
}

LtpResult<std::vector<std::uint8_t>> TableContext::get_property(const DataTreeReader& data, std::uint32_t row_id,
                                                                PropertyId id) const {
  VELMOR_TRY(column, table_context_info.get_column_description(id));
  // Each call decodes the whole matrix again; for many cells, call get_matrix once and query its
  // result.
  VELMOR_TRY(matrix, get_matrix(data));
  auto cell = matrix.get_property(row_id, column);
  if (!cell) return std::unexpected(LtpError(std::move(cell.error())));
  if (is_stored_in_row(column.property_type())) return std::move(*cell);
  // The cell holds an HNID; one narrower than 4 bytes ends in a read error, and a value of 0
  // resolves to empty bytes.
  auto reader = ReadingHead::over_borrowed(*cell);
  VELMOR_TRY(hnid, ltp_io(reader.next_little_endian_4bytes()));
  return resolve_heap_or_node_id(hnid, heap_on_node, subnodes, data);
}

LtpResult<void> TableContext::rebuild_btree(std::vector<TableContextRowId> rows, BTreeOnHeapFill fill) {
  VELMOR_TRY(old_root, table_context_info.btree_heap_id());
  VELMOR_TRY_VOID(RowIndex::remove_from_heap(heap_on_node, old_root));
  VELMOR_TRY(new_root, RowIndex::add_to_heap(heap_on_node, std::move(rows), fill));
  VELMOR_TRY(btree, RowIndex::read(heap_on_node, new_root));
  btree_on_heap = std::move(btree);
  // The new root goes into the info first, because the TCINFO item is written from it below.
  table_context_info.hid_row_index = new_root;
  if (!heap_on_node.hid_user_root) return std::unexpected(LtpError::Kind::HidUserRootIsNone);
  heap_on_node.set_item(*heap_on_node.hid_user_root, table_context_info.write());
  return {};
}

LtpResult<void> TableContext::filter_out_node_id(const DataTreeReader& data,
                                                 const std::unordered_set<ndb::NodeId>& node_ids,
                                                 SubnodeRewrites& rewrites, const RowEdit& edit,
                                                 BTreeOnHeapFill fill) {
  if (!table_context_info.hnid_rows) return {};
  const HeapOrNodeId hnid_rows = *table_context_info.hnid_rows;
  VELMOR_TRY(matrix, get_matrix(data));
  if (!node_ids.empty()) std::erase_if(matrix.rows, [&](const auto& row) { return node_ids.contains(ndb::NodeId{row.first}); });
  if (edit) {
    // The map key is not updated, so edit must leave the row id in the first 4 bytes alone; rows
    // are laid end to end, so a changed length would shift those after it.
    for (auto& [row_id, row] : matrix.rows) edit(row);
  }
  VELMOR_TRY(written, matrix.write(table_context_info));
  auto& [row_ids, chunks] = written;
  // A matrix held on the heap is one heap item; rows that would spill into a second chunk would be lost.
  if (hnid_rows.heap_id() && chunks.size() > 1) return std::unexpected(LtpError::Kind::ItemTooLargeForHeap);
  // Taken before row_ids is moved into rebuild_btree.
  const bool no_rows_left = row_ids.empty();
  VELMOR_TRY_VOID(rebuild_btree(std::move(row_ids), fill));
  if (const auto* subnode = hnid_rows.node_id()) {
    // The lambda owns its chunks, so it can run after this call returns; an earlier rewrite
    // registered for the same subnode is replaced.
    rewrites.insert_or_assign(*subnode, [chunks = std::move(chunks)](ndb::Node node) {
      node.data = chunks;
      return node;
    });
  } else {
    heap_on_node.set_item(*hnid_rows.heap_id(), chunks.empty() ? std::vector<std::uint8_t>{} : std::move(chunks[0]));
  }
  // rebuild_btree stored a TCINFO that still names the matrix, so it is written again without one;
  // from then on matrix_heap_or_node_id reports HnidRowsIsNone.
  if (no_rows_left) {
    table_context_info.hnid_rows.reset();
    if (!heap_on_node.hid_user_root) return std::unexpected(LtpError::Kind::HidUserRootIsNone);
    heap_on_node.set_item(*heap_on_node.hid_user_root, table_context_info.write());
  }
  return {};
}

namespace {

// The cell of a 4-byte integer column whose existence bit is set, as (offset in the row) or none.
std::optional<std::size_t> integer32_cell_offset(const TableContextInfo& info, std::span<const std::uint8_t> row,
                                                 PropertyId id) {
  const auto column = info.get_column_description(id);
  if (!column || column->property_type() != 0x0003 || column->cb_data != 4) return std::nullopt;
  // rgib[2] ends the 1-byte cells and so starts the existence block, whose bits count from the
  // high end of each byte: i_bit 10 is byte 1, mask 0x80 >> 2 = 0x20.
  const std::size_t ceb = info.rgib[2];
  const std::size_t ceb_byte = ceb + column->i_bit / 8u;
  if (std::size_t{column->ib_data} + 4 > row.size() || ceb_byte >= row.size()) return std::nullopt;
  if ((row[ceb_byte] & (0x80u >> (column->i_bit % 8u))) == 0) return std::nullopt;
  return std::size_t{column->ib_data};
}

}  // namespace

std::optional<std::uint32_t> TableContext::integer32_cell(std::span<const std::uint8_t> row, PropertyId id) const {
  const auto at = integer32_cell_offset(table_context_info, row, id);
  if (!at) return std::nullopt;
  return static_cast<std::uint32_t>(row[*at]) | (static_cast<std::uint32_t>(row[*at + 1]) << 8) |
         (static_cast<std::uint32_t>(row[*at + 2]) << 16) | (static_cast<std::uint32_t>(row[*at + 3]) << 24);
}

bool TableContext::set_integer32_cell(std::vector<std::uint8_t>& row, PropertyId id, std::uint32_t value) const {
  const auto at = integer32_cell_offset(table_context_info, row, id);
  if (!at) return false;
  for (std::size_t i = 0; i < 4; ++i) row[*at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return true;
}

LtpResult<ndb::Node> TableContext::write() && {
  VELMOR_TRY(chunks, heap_on_node.write());
  return ndb::Node{std::move(chunks), std::move(subnodes), nid};
}

}  // namespace velmor::file_format::pst::utf8::ltp
