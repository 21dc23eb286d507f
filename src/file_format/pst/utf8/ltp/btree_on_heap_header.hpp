// BTHHEADER: the 8-byte header item of a B-tree-on-heap (bType, cbKey, cbEnt, bIdxLevels, hidRoot).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "file_format/pst/utf8/ltp/heap_id.hpp"
#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::ltp {

inline constexpr std::uint8_t kBTreeOnHeapSignature = 0xB5;

template <class T>
struct BTreeOnHeapHeader {
  std::optional<HeapId> hid_root;  // absent: the B-tree is empty
  std::uint8_t b_idx_levels = 0;   // index levels above the leaves

  // cbKey is checked as soon as it is read; bType and the widths of T only after hidRoot.
  static LtpResult<BTreeOnHeapHeader> read(ReadingHead& reader) {
    VELMOR_TRY(b_type, ltp_io(reader.next_byte()));
    VELMOR_TRY(cb_key, ltp_io(reader.next_byte()));
    if (cb_key != 2 && cb_key != 4 && cb_key != 8 && cb_key != 16) {
      return std::unexpected(LtpError::Kind::InvalidBTreeOnHeapHeader);
    }
    VELMOR_TRY(cb_ent, ltp_io(reader.next_byte()));
    VELMOR_TRY(b_idx_levels, ltp_io(reader.next_byte()));
    VELMOR_TRY(hid_root, HeapId::read_option(reader));
    if (b_type != kBTreeOnHeapSignature || cb_key != T::kKeyWidth || cb_ent != T::kDataWidth) {
      return std::unexpected(LtpError::Kind::InvalidBTreeOnHeapHeader);
    }
    return BTreeOnHeapHeader{hid_root, b_idx_levels};
  }

  std::vector<std::uint8_t> write() const {
    std::vector<std::uint8_t> bytes;
    WritingHead writer(bytes);
    writer.next_byte(kBTreeOnHeapSignature);
    writer.next_byte(T::kKeyWidth);
    writer.next_byte(T::kDataWidth);
    writer.next_byte(b_idx_levels);
    HeapId::write_option(hid_root, writer);
    return bytes;
  }
};

}  // namespace velmor::file_format::pst::utf8::ltp
