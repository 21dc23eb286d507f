// TCINFO: the root structure of a table context: its columns, row size and the places of the row index
// and the row matrix.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "file_format/pst/utf8/ltp/heap_or_node_id.hpp"
#include "file_format/pst/utf8/ltp/property_id.hpp"

namespace velmor::file_format::pst::utf8::ltp {

inline constexpr std::uint8_t kTableContextSignature = 0x7C;

// TCOLDESC: one column.
struct TableContextColumnDescription {
  std::uint32_t tag = 0;     // property type in the low 16 bits, property id in the high 16 bits
  std::uint16_t ib_data = 0;  // offset of the cell in the row
  std::uint8_t cb_data = 0;   // size of the cell
  std::uint8_t i_bit = 0;     // bit of the column in the cell existence block

  PropertyId property_id() const { return PropertyId{static_cast<std::uint16_t>(tag >> 16)}; }
  std::uint16_t property_type() const { return static_cast<std::uint16_t>(tag); }
  bool operator==(const TableContextColumnDescription&) const = default;
};

struct TableContextInfo {
  std::vector<TableContextColumnDescription> columns;  // in file order
  std::optional<HeapOrNodeId> hnid_rows;
  // End of the 4-byte cells, of the 2-byte cells, of the 1-byte cells, and of the cell existence block
  // (the row size).
  std::array<std::uint16_t, 4> rgib{};
  std::optional<HeapId> hid_row_index;

  static LtpResult<TableContextInfo> read(ReadingHead& reader);
  // Columns sorted by tag (stable), hidIndex written as 0.
  std::vector<std::uint8_t> write() const;

  std::uint16_t row_size() const { return rgib[3]; }
  LtpResult<HeapId> btree_heap_id() const;
  bool matrix_is_empty() const { return !hnid_rows.has_value(); }
  LtpResult<TableContextColumnDescription> get_column_description(PropertyId id) const;
  LtpResult<HeapOrNodeId> matrix_heap_or_node_id() const;
  bool operator==(const TableContextInfo&) const = default;
};

}  // namespace velmor::file_format::pst::utf8::ltp
