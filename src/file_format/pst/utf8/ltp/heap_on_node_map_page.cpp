/*
 * Reads and writes the offset table that ends a heap block; whether the offsets ascend and stay
 * inside the block is for the caller to check.
 */
#include "file_format/pst/utf8/ltp/heap_on_node_map_page.hpp"

#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::ltp {

LtpResult<HeapOnNodePageMap> HeapOnNodePageMap::read(ReadingHead& reader) {
  VELMOR_TRY(c_alloc, ltp_io(reader.next_little_endian_2bytes()));
  VELMOR_TRY_VOID(ltp_io(reader.next_little_endian_2bytes()));  // cFree
  // The cast wraps 0xFFFF + 1 to 0.
  const auto count = static_cast<std::uint16_t>(c_alloc + 1);
  VELMOR_TRY(offsets, ltp_io(reader.next_little_endian_2bytes_vector(count)));
  return HeapOnNodePageMap{std::move(offsets)};
}

void HeapOnNodePageMap::write(WritingHead& writer) const {
  const auto c_alloc = offsets.empty() ? 0 : offsets.size() - 1;
  std::uint16_t c_free = 0;
  // Equal neighbours mark an empty item: offsets 12, 17, 17, 25 give cAlloc 3 and cFree 1.
  for (std::size_t k = 1; k < offsets.size(); ++k) {
    if (offsets[k] == offsets[k - 1]) ++c_free;
  }
  writer.next_little_endian_2bytes(static_cast<std::uint16_t>(c_alloc));
  writer.next_little_endian_2bytes(c_free);
  for (auto offset : offsets) writer.next_little_endian_2bytes(offset);
}

}  // namespace velmor::file_format::pst::utf8::ltp
