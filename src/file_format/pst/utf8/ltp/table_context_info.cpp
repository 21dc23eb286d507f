/*
 * Converts the TCINFO between its bytes and TableContextInfo and answers lookups on it. read and
 * write use the same field order, so the two must change together. The ids of the row index and
 * the matrix may be absent and are kept as optionals, which btree_heap_id and
 * matrix_heap_or_node_id turn into errors for callers that need them.
 */
#include "file_format/pst/utf8/ltp/table_context_info.hpp"

#include <algorithm>

#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::ltp {

LtpResult<TableContextInfo> TableContextInfo::read(ReadingHead& reader) {
  VELMOR_TRY(b_type, ltp_io(reader.next_byte()));
  VELMOR_TRY(c_cols, ltp_io(reader.next_byte()));
  TableContextInfo info;
  for (auto& ib : info.rgib) {
    VELMOR_TRY(value, ltp_io(reader.next_little_endian_2bytes()));
    ib = value;
  }
  VELMOR_TRY(hid_row_index, HeapId::read_option(reader));
  VELMOR_TRY(hnid_rows, HeapOrNodeId::read_option(reader));
  // The value is dropped, but its 4 bytes must be consumed to reach the first column.
  VELMOR_TRY_VOID(ltp_io(reader.next_little_endian_4bytes()));  // hidIndex
  info.hid_row_index = hid_row_index;
  info.hnid_rows = hnid_rows;
  info.columns.reserve(c_cols);
  for (std::size_t i = 0; i < c_cols; ++i) {
    TableContextColumnDescription column;
    VELMOR_TRY(tag, ltp_io(reader.next_little_endian_4bytes()));
    VELMOR_TRY(ib_data, ltp_io(reader.next_little_endian_2bytes()));
    VELMOR_TRY(cb_data, ltp_io(reader.next_byte()));
    VELMOR_TRY(i_bit, ltp_io(reader.next_byte()));
    info.columns.push_back({tag, ib_data, cb_data, i_bit});
  }
  // Checked last, so input that ends early gives its read error even when the signature is wrong
  // too.
  if (b_type != kTableContextSignature) return std::unexpected(LtpError::Kind::InvalidTableContextInfo);
  return info;
}

std::vector<std::uint8_t> TableContextInfo::write() const {
  std::vector<std::uint8_t> bytes;
  // 2 single bytes, 4 * 2 for rgib and 3 * 4 for the ids make 22; three columns of 8 bytes bring
  // it to 46.
  bytes.reserve(22 + 8 * columns.size());
  WritingHead writer(bytes);
  writer.next_byte(kTableContextSignature);
  writer.next_byte(static_cast<std::uint8_t>(columns.size()));
  for (auto ib : rgib) writer.next_little_endian_2bytes(ib);
  HeapId::write_option(hid_row_index, writer);
  HeapOrNodeId::write_option(hnid_rows, writer);
  writer.next_little_endian_4bytes(0);  // hidIndex
  // A copy is sorted, leaving columns in file order. With the property id in the high half of the
  // tag, ids decide first: 0x0E07001F goes before 0x30010003.
  auto sorted = columns;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
  for (const auto& column : sorted) {
    writer.next_little_endian_4bytes(column.tag);
    writer.next_little_endian_2bytes(column.ib_data);
    writer.next_byte(column.cb_data);
    writer.next_byte(column.i_bit);
  }
  return bytes;
}

LtpResult<HeapId> TableContextInfo::btree_heap_id() const {
  if (!hid_row_index) return std::unexpected(LtpError::Kind::HidRowIndexIsNone);
  return *hid_row_index;
}

LtpResult<TableContextColumnDescription> TableContextInfo::get_column_description(PropertyId id) const {
  // Matches the id alone, not the type; the first such column in file order wins.
  const auto it = std::find_if(columns.begin(), columns.end(), [id](const auto& c) { return c.property_id() == id; });
  if (it == columns.end()) return std::unexpected(LtpError::Kind::TableContextColumnDescriptionNotFound);
  return *it;
}

LtpResult<HeapOrNodeId> TableContextInfo::matrix_heap_or_node_id() const {
  if (!hnid_rows) return std::unexpected(LtpError::Kind::HnidRowsIsNone);
  return *hnid_rows;
}

}  // namespace velmor::file_format::pst::utf8::ltp
