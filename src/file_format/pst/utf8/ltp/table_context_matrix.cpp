/*
 * Splits the row matrix into rows keyed by row id, extracts cells, and packs the rows into chunks
 * again. read and write both take the row size from the TCINFO and start each chunk on a row
 * boundary, so a row never spans two chunks. Rows come out of write in the order of the map, and
 * each gets a running number for the row index to store.
 */
#include "file_format/pst/utf8/ltp/table_context_matrix.hpp"

#include "file_format/pst/utf8/ltp/heap_on_node_block.hpp"

namespace velmor::file_format::pst::utf8::ltp {

namespace {

using RowKind = TableContextRowError::Kind;

TableContextMatrixError row_error(TableContextMatrixError::Kind kind, RowKind row_kind, TSIoError io) {
  return {kind, TableContextRowError::io(row_kind, std::move(io))};
}

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

MatrixResult<TableContextMatrix> TableContextMatrix::read(DataChunks chunks, const TableContextInfo& info) {
  const std::size_t row_size = info.row_size();
  TableContextMatrix matrix;
  for (const auto& chunk : chunks) {
    if (row_size < 4) {
      // A row too short for its row id (a row size of 0 would also never advance through the chunk).
      if (!chunk.empty() && chunk.size() >= row_size) {
        return std::unexpected(row_error(TableContextMatrixError::Kind::FailedToReadTableContextRow,
                                         RowKind::FailedToReadRowId, TSIoError::unexpected_eof()));
      }
      continue;
    }
    // Bytes after the last full row are ignored: a 100-byte chunk with 30-byte rows gives 3 rows,
    // and 10 bytes are left over.
    const std::size_t count = chunk.size() / row_size;
    for (std::size_t i = 0; i < count; ++i) {
      const auto* first = chunk.data() + i * row_size;
      // The row id stays in the stored row as its first 4 bytes, so column offsets apply
      // unchanged; if an id repeats, the last row read wins.
      matrix.rows.insert_or_assign(le32(first), std::vector<std::uint8_t>(first, first + row_size));
    }
  }
  return matrix;
}

MatrixResult<std::vector<std::uint8_t>> TableContextMatrix::get_property(
    std::uint32_t row_id, const TableContextColumnDescription& column) const {
  const auto it = rows.find(row_id);
  if (it == rows.end()) return std::unexpected(TableContextMatrixError{TableContextMatrixError::Kind::DanglingRowId, {}});
  const auto& row = it->second;
  const std::size_t begin = column.ib_data;
  const std::size_t end = begin + column.cb_data;
  // A cell may end exactly at the row's end: offset 12 with size 4 fits a 16-byte row, while
  // offset 13 is an error.
  if (end > row.size()) {
    return std::unexpected(row_error(TableContextMatrixError::Kind::FailedToReadCell, RowKind::FailedToCbDataBytes,
                                     TSIoError::unexpected_eof()));
  }
  return std::vector<std::uint8_t>(row.begin() + static_cast<std::ptrdiff_t>(begin),
                                   row.begin() + static_cast<std::ptrdiff_t>(end));
}

LtpResult<std::pair<std::vector<TableContextRowId>, DataChunks>> TableContextMatrix::write(
    const TableContextInfo& info) const {
  const std::size_t row_size = info.row_size();
  if (row_size == 0 || row_size > kMaxHeapBlockSize) {
    return std::unexpected(LtpError::Kind::InvalidTableContextInfo);
  }
  // At least 1 after the check above, so the modulo below never divides by zero.
  const std::size_t per_chunk = kMaxHeapBlockSize / row_size;
  std::vector<TableContextRowId> row_ids;
  DataChunks chunks;
  row_ids.reserve(rows.size());
  std::uint32_t number = 0;
  for (const auto& [row_id, row] : rows) {
    // With 3 rows per chunk, numbers 0 to 2 fill the first chunk and 3 opens the second; no rows
    // at all give no chunks.
    if (number % per_chunk == 0) chunks.emplace_back().reserve(per_chunk * row_size);
    chunks.back().insert(chunks.back().end(), row.begin(), row.end());
    row_ids.push_back({row_id, number});
    ++number;
  }
  return std::pair{std::move(row_ids), std::move(chunks)};
}

}  // namespace velmor::file_format::pst::utf8::ltp
