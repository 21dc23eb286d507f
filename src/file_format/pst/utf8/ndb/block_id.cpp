/*
 * Decodes block and page ids, file offsets and references from the reader's current position, each
 * number being 8 little-endian bytes. A reader error is passed up as an Io error, and a reference
 * whose id fails never reads its offset.
 */
#include "file_format/pst/utf8/ndb/block_id.hpp"

#include "file_format/pst/utf8/ndb/ndb_error.hpp"

namespace velmor::file_format::pst::utf8::ndb {

NdbResult<PageBid> PageBid::read(ReadingHead& reader) {
  auto v = ndb_io(reader.next_little_endian_8bytes());
  if (!v) return std::unexpected(v.error());
  return PageBid{*v};
}

NdbResult<BlockBid> BlockBid::read(ReadingHead& reader) {
  auto v = ndb_io(reader.next_little_endian_8bytes());
  if (!v) return std::unexpected(v.error());
  // A stored 0x2D becomes 0x2C, so ids that differ only in the reserved bit compare equal as block
  // map keys.
  return BlockBid{*v & ~std::uint64_t{1}};
}

NdbResult<ByteIndex> ByteIndex::read(ReadingHead& reader) {
  auto v = ndb_io(reader.next_little_endian_8bytes());
  if (!v) return std::unexpected(v.error());
  return ByteIndex{*v};
}

NdbResult<void> ByteIndex::seek_from_start(ReadingHead& reader) const { return ndb_io(reader.seek_from_start(value)); }

template <class Bid>
NdbResult<Bref<Bid>> Bref<Bid>::read(ReadingHead& reader) {
  auto bid = Bid::read(reader);
  if (!bid) return std::unexpected(bid.error());
  auto ib = ByteIndex::read(reader);
  if (!ib) return std::unexpected(ib.error());
  return Bref<Bid>{*bid, *ib};
}

// The template's read is defined in this source file, so other files can link only to the
// instantiations made here.
template struct Bref<PageBid>;
template struct Bref<BlockBid>;

}  // namespace velmor::file_format::pst::utf8::ndb
