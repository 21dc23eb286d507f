/*
 * Converts a block trailer between its 16 bytes and its fields. Both directions use the same field
 * order, so a change to one needs the same change in the other. Writing emits the bid as held,
 * while reading clears its bit 0.
 */
#include "file_format/pst/utf8/ndb/block_trailer.hpp"

#include "file_format/pst/writing_head.hpp"
#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::ndb {

NdbResult<BlockTrailer> BlockTrailer::read(ReadingHead& reader) {
  VELMOR_TRY(cb, ndb_io(reader.next_little_endian_2bytes()));
  VELMOR_TRY(w_sig, ndb_io(reader.next_little_endian_2bytes()));
  VELMOR_TRY(dw_crc, ndb_io(reader.next_little_endian_4bytes()));
  VELMOR_TRY(bid, BlockBid::read(reader));
  return BlockTrailer{cb, w_sig, dw_crc, bid};
}

void BlockTrailer::write(std::vector<std::uint8_t>& vector) const {
  WritingHead out(vector);
  out.next_little_endian_2bytes(cb);
  out.next_little_endian_2bytes(w_sig);
  out.next_little_endian_4bytes(dw_crc);
  out.next_little_endian_8bytes(bid.value);
}

}  // namespace velmor::file_format::pst::utf8::ndb
