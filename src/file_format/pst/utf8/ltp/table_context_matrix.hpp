// The row matrix of a table context: fixed-size rows packed into data chunks, keyed by their row id (the
// first 4 bytes of each row).
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "file_format/pst/utf8/ltp/node_value.hpp"
#include "file_format/pst/utf8/ltp/table_context_info.hpp"
#include "file_format/pst/utf8/ltp/table_context_row_id.hpp"

namespace velmor::file_format::pst::utf8::ltp {

template <class T>
using MatrixResult = std::expected<T, TableContextMatrixError>;

class TableContextMatrix {
 public:
  // Rows by row id, ascending; each is exactly one row size long.
  std::map<std::uint32_t, std::vector<std::uint8_t>> rows;

  // Each chunk holds floor(length / row size) rows; trailing bytes are ignored; a later row with the same
  // id replaces an earlier one. A row size below 4 cannot hold a row id: a chunk that holds bytes then
  // fails with failedToReadRowId.
  static MatrixResult<TableContextMatrix> read(DataChunks chunks, const TableContextInfo& info);

  // The cell's cbData bytes from ibData (the cell existence bit is not examined).
  MatrixResult<std::vector<std::uint8_t>> get_property(std::uint32_t row_id,
                                                       const TableContextColumnDescription& column) const;
  void remove_row(std::uint32_t row_id) { rows.erase(row_id); }

  // The rows in ascending row id order, numbered from 0, packed floor(8176 / row size) to a chunk.
  // A row size of 0 or one over 8176 cannot be laid out: `invalidTableContextInfo`.
  LtpResult<std::pair<std::vector<TableContextRowId>, DataChunks>> write(const TableContextInfo& info) const;
};

}  // namespace velmor::file_format::pst::utf8::ltp
