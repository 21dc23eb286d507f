// TCROWID: one record of a table context's row index: the row id (dwRowID) and the row's position in the
// row matrix (dwRowIndex).
#pragma once

#include <cstdint>
#include <vector>

#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/ltp/ltp_error.hpp"
#include "file_format/pst/writing_head.hpp"
#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::ltp {

struct TableContextRowId {
  using Key = std::uint32_t;
  static constexpr std::uint8_t kKeyWidth = 4;
  static constexpr std::uint8_t kDataWidth = 4;

  std::uint32_t row_id = 0;     // the node id of the folder, message or attachment the row describes
  std::uint32_t row_index = 0;  // 0-based position in the row matrix

  static LtpResult<std::uint32_t> read_key(ReadingHead& reader) {
    return ltp_io(reader.next_little_endian_4bytes());
  }
  static LtpResult<TableContextRowId> read(ReadingHead& reader) {
    VELMOR_TRY(row_id, read_key(reader));
    VELMOR_TRY(row_index, ltp_io(reader.next_little_endian_4bytes()));
    return TableContextRowId{row_id, row_index};
  }
  static void write_key(std::uint32_t key, WritingHead& writer) { writer.next_little_endian_4bytes(key); }
  void write_key(WritingHead& writer) const { write_key(row_id, writer); }
  void write_to(WritingHead& writer) const {
    write_key(writer);
    writer.next_little_endian_4bytes(row_index);
  }
  std::vector<std::uint8_t> write() const {
    std::vector<std::uint8_t> bytes;
    WritingHead writer(bytes);
    write_to(writer);
    return bytes;
  }
  std::uint32_t key() const { return row_id; }
  bool operator==(const TableContextRowId&) const = default;
};

}  // namespace velmor::file_format::pst::utf8::ltp
