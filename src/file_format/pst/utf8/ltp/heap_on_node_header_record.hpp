// The header at the start of each heap-on-node block: HNHDR (block 0), HNBITMAPHDR (blocks 8, 136, 264, ...)
// or HNPAGEHDR (every other block), and the 4-bit fill levels that the first two carry.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "file_format/pst/utf8/ltp/heap_id.hpp"

namespace velmor::file_format::pst::utf8::ltp {

// bClientSig of the HNHDR; any other byte is carried so that it is written back unchanged.
struct HeapOnNodeClientSignature {
  enum class Tag : std::uint8_t { TableContext, BTreeOnHeap, PropertyContext, Other };
  Tag tag = Tag::PropertyContext;
  std::uint8_t other = 0;

  static HeapOnNodeClientSignature from_byte(std::uint8_t b);
  std::uint8_t to_byte() const;
  bool operator==(const HeapOnNodeClientSignature&) const = default;
};

// One fill level, 0 (empty) to 15 (full).
struct FillLevel {
  std::uint8_t value = 0;

  // Reads `byte_count` bytes: two levels per byte, the first in the low 4 bits.
  static LtpResult<std::vector<FillLevel>> read(ReadingHead& reader, std::size_t byte_count);
  // Writes exactly `byte_count` bytes; missing levels are 0, extra levels are dropped.
  static void write(const std::vector<FillLevel>& levels, std::size_t byte_count, WritingHead& writer);
  // The level of a block with this many free bytes.
  static FillLevel from_free_bytes(std::int64_t free_bytes);
  bool operator==(const FillLevel&) const = default;
};

struct HeapOnNodeHeader {  // HNHDR
  HeapOnNodeClientSignature client_signature;
  std::optional<HeapId> hid_user_root;
  std::vector<FillLevel> fill_levels;  // 8 on disk
  bool operator==(const HeapOnNodeHeader&) const = default;
};
struct HeapOnNodePageHeader {  // HNPAGEHDR
  bool operator==(const HeapOnNodePageHeader&) const = default;
};
struct HeapOnNodeBitmapHeader {  // HNBITMAPHDR
  std::vector<FillLevel> fill_levels;  // 128 on disk
  bool operator==(const HeapOnNodeBitmapHeader&) const = default;
};

// The header of one block without its ibHnpm, which is computed when the block is written.
struct HeapOnNodeHeaderRecordPayload {
  std::variant<HeapOnNodeHeader, HeapOnNodePageHeader, HeapOnNodeBitmapHeader> value;

  // Header sizes on disk, ibHnpm included.
  static constexpr std::size_t kHeaderSize = 12;
  static constexpr std::size_t kPageHeaderSize = 2;
  static constexpr std::size_t kBitmapHeaderSize = 66;

  static bool is_bitmap_block(std::size_t block_index) { return block_index >= 8 && block_index % 128 == 8; }
  static std::size_t header_size_of_block(std::size_t block_index) {
    if (block_index == 0) return kHeaderSize;
    return is_bitmap_block(block_index) ? kBitmapHeaderSize : kPageHeaderSize;
  }
  std::size_t size() const;
  // Writes the header after its ibHnpm (the caller writes ibHnpm first).
  void write_after_ib_hnpm(WritingHead& writer) const;
  bool operator==(const HeapOnNodeHeaderRecordPayload&) const = default;
};

}  // namespace velmor::file_format::pst::utf8::ltp
