/*
 * Serializes one heap block in a single forward pass: ibHnpm, the rest of the header, the items, a
 * pad byte if needed, then the page map. The sizes are added up first because ibHnpm is written
 * before the items it has to skip.
 */
#include "file_format/pst/utf8/ltp/heap_on_node_block.hpp"

#include "file_format/pst/utf8/ltp/heap_on_node_map_page.hpp"

namespace velmor::file_format::pst::utf8::ltp {

LtpResult<std::vector<std::uint8_t>> HeapOnNodeBlock::write() const {
  if (items.size() > kMaxHeapItemIndex) return std::unexpected(LtpError::Kind::ItemTooLargeForHeap);
  std::size_t item_bytes = 0;
  for (const auto& item : items) item_bytes += item.size();
  const std::size_t h = header.size();
  // With a 12-byte header and items of 5 and 8 bytes, ibHnpm is 12 + 13 + 1 = 26, the total 36 and
  // the offsets 12, 17, 25.
  const std::size_t ib_hnpm = h + item_bytes + (item_bytes % 2);
  const std::size_t total = ib_hnpm + 4 + 2 * (items.size() + 1);
  // Checked before anything is cut to 16 bits: offsets and ibHnpm then always fit.
  if (total > kMaxHeapBlockSize) return std::unexpected(LtpError::Kind::ItemTooLargeForHeap);

  std::vector<std::uint8_t> bytes;
  bytes.reserve(total);
  WritingHead writer(bytes);
  writer.next_little_endian_2bytes(static_cast<std::uint16_t>(ib_hnpm));
  header.write_after_ib_hnpm(writer);
  HeapOnNodePageMap map;
  map.offsets.reserve(items.size() + 1);
  for (const auto& item : items) {
    map.offsets.push_back(static_cast<std::uint16_t>(bytes.size()));
    writer.next_bytes(item);
  }
  // Taken before the padding, or the last item would gain a byte.
  map.offsets.push_back(static_cast<std::uint16_t>(bytes.size()));
  if (bytes.size() % 2 != 0) writer.next_byte(0);
  map.write(writer);
  return bytes;
}

}  // namespace velmor::file_format::pst::utf8::ltp
