/*
 * Converts the parts of a block header to and from bytes: the client signature, the packed fill
 * levels and the header variants. The heap's reader takes headers apart field by field with the
 * static read functions, while its writer fills a HeapOnNodeHeaderRecordPayload and lets the held
 * variant decide size and layout.
 */
#include "file_format/pst/utf8/ltp/heap_on_node_header_record.hpp"

#include <array>

#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::ltp {

// Known bytes leave `other` at 0, so that equal signatures also compare equal by their fields.
HeapOnNodeClientSignature HeapOnNodeClientSignature::from_byte(std::uint8_t b) {
  switch (b) {
    case 0x7C: return {Tag::TableContext, 0};
    case 0xB5: return {Tag::BTreeOnHeap, 0};
    case 0xBC: return {Tag::PropertyContext, 0};
    default: return {Tag::Other, b};
  }
}

std::uint8_t HeapOnNodeClientSignature::to_byte() const {
  switch (tag) {
    case Tag::TableContext: return 0x7C;
    case Tag::BTreeOnHeap: return 0xB5;
    case Tag::PropertyContext: return 0xBC;
    case Tag::Other: break;
  }
  return other;
}

LtpResult<std::vector<FillLevel>> FillLevel::read(ReadingHead& reader, std::size_t byte_count) {
  std::vector<FillLevel> levels;
  levels.reserve(2 * byte_count);
  for (std::size_t i = 0; i < byte_count; ++i) {
    VELMOR_TRY(b, ltp_io(reader.next_byte()));
    // A byte 0xA3 gives level 3 and then level 10.
    levels.push_back({static_cast<std::uint8_t>(b & 0x0F)});
    levels.push_back({static_cast<std::uint8_t>(b >> 4)});
  }
  return levels;
}

void FillLevel::write(const std::vector<FillLevel>& levels, std::size_t byte_count, WritingHead& writer) {
  // The mask keeps an oversized value from spilling into the other level of the byte.
  auto level = [&](std::size_t i) -> std::uint8_t { return i < levels.size() ? (levels[i].value & 0x0F) : 0; };
  for (std::size_t i = 0; i < byte_count; ++i) {
    writer.next_byte(static_cast<std::uint8_t>(level(2 * i) | (level(2 * i + 1) << 4)));
  }
}

FillLevel FillLevel::from_free_bytes(std::int64_t free_bytes) {
  // A count exactly on a bound takes the fuller level.
  static constexpr std::array<std::int64_t, 15> kBounds = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768,
                                                           512,  256,  128,  64,   32,   16,   8};
  // The bounds fall, so the first one exceeded gives the level: 5000 free bytes give 0, 3584 give
  // 1, 9 give 14, and 8 or fewer give 15.
  for (std::size_t level = 0; level < kBounds.size(); ++level) {
    if (free_bytes > kBounds[level]) return {static_cast<std::uint8_t>(level)};
  }
  return {15};
}

std::size_t HeapOnNodeHeaderRecordPayload::size() const {
  if (std::holds_alternative<HeapOnNodeHeader>(value)) return kHeaderSize;
  if (std::holds_alternative<HeapOnNodeBitmapHeader>(value)) return kBitmapHeaderSize;
  return kPageHeaderSize;
}

// What is written here plus the 2 bytes of ibHnpm must equal size(), since the block's offsets are
// planned from it: 2 + 1 + 1 + 4 + 4 = 12, or 2 + 64 = 66. A page header adds nothing.
void HeapOnNodeHeaderRecordPayload::write_after_ib_hnpm(WritingHead& writer) const {
  if (const auto* h = std::get_if<HeapOnNodeHeader>(&value)) {
    writer.next_byte(0xEC);
    writer.next_byte(h->client_signature.to_byte());
    HeapId::write_option(h->hid_user_root, writer);
    FillLevel::write(h->fill_levels, 4, writer);
  } else if (const auto* b = std::get_if<HeapOnNodeBitmapHeader>(&value)) {
    FillLevel::write(b->fill_levels, 64, writer);
  }
}

}  // namespace velmor::file_format::pst::utf8::ltp
