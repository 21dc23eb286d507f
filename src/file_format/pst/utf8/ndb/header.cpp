/*
 * Decodes and checks the PST header, and builds its bytes for a new file. Reading takes the fields
 * in file order, with Root::read consuming the embedded root, and then tests the fixed values
 * before it goes back over the raw bytes for the two checksums. Writing lays out the same fields
 * with zeros where the checksums go and fills those in last. The reader and the writer depend on
 * the same offsets, so a field's width must change in both.
 */
#include "file_format/pst/utf8/ndb/header.hpp"

#include "file_format/pst/utf8/ndb/algorithm.hpp"
#include "file_format/pst/writing_head.hpp"
#include "util/try.hpp"

namespace velmor::file_format::pst::utf8::ndb {

namespace {

constexpr std::uint32_t kMagic = 0x4E444221;  // "!BDN"

}  // namespace

// Rejecting values above 2 keeps the cast within the declared enumerators. Root::read calls this
// while fields are still being decoded, so its error comes before the magic number is tested.
NdbResult<AMapValidity> read_amap_validity(ReadingHead& reader) {
  VELMOR_TRY(b, ndb_io(reader.next_byte()));
  if (b > 2) return std::unexpected(NdbError::Kind::HeaderBadFAMapValid);
  return static_cast<AMapValidity>(b);
}

// Never fails: an unlisted byte is kept in unknown_value so that to_byte can give it back. For
// example, 0x05 becomes {Unknown, 5} and is written as 0x05 again. Known methods store 0 there, so
// equality depends on the tag alone.
HeaderBCryptMethod HeaderBCryptMethod::from_byte(std::uint8_t b) {
  switch (b) {
    case 0x00: return {Tag::None, 0};
    case 0x01: return {Tag::Permute, 0};
    case 0x02: return {Tag::Cyclic, 0};
    case 0x10: return {Tag::EdpCrypted, 0};
    default: return {Tag::Unknown, b};
  }
}

NdbResult<HeaderBCryptMethod> HeaderBCryptMethod::read(ReadingHead& reader) {
  VELMOR_TRY(b, ndb_io(reader.next_byte()));
  return from_byte(b);
}

std::uint8_t HeaderBCryptMethod::to_byte() const {
  switch (tag) {
    case Tag::None: return 0x00;
    case Tag::Permute: return 0x01;
    case Tag::Cyclic: return 0x02;
    case Tag::EdpCrypted: return 0x10;
    case Tag::Unknown: break;
  }
  return unknown_value;
}

// Consumes exactly 72 bytes (4 + 3*8 + 8 + 2*16 + 1 + 3), and Header::read relies on the reader
// then standing at dwAlign, offset 252.
NdbResult<Root> Root::read(ReadingHead& reader) {
  Root root;
  VELMOR_TRY_VOID(ndb_io(reader.skip(4)));  // dwReserved
  VELMOR_TRY(eof, ByteIndex::read(reader));
  VELMOR_TRY(amap_last, ByteIndex::read(reader));
  VELMOR_TRY(amap_free, ndb_io(reader.next_little_endian_8bytes()));
  VELMOR_TRY_VOID(ndb_io(reader.skip(8)));  // cbPMapFree
  VELMOR_TRY(nbt, Bref<PageBid>::read(reader));
  VELMOR_TRY(bbt, Bref<PageBid>::read(reader));
  VELMOR_TRY(valid, read_amap_validity(reader));
  VELMOR_TRY_VOID(ndb_io(reader.skip(3)));  // bReserved, wReserved
  root.ib_file_eof = eof;
  root.ib_amap_last = amap_last;
  root.cb_amap_free = amap_free;
  root.bref_nbt = nbt;
  root.bref_bbt = bbt;
  root.f_amap_valid = valid;
  return root;
}

NdbResult<Header> Header::read(ReadingHead& reader) {
  Header h;
  VELMOR_TRY(magic, ndb_io(reader.next_little_endian_4bytes()));
  VELMOR_TRY(crc_partial, ndb_io(reader.next_little_endian_4bytes()));
  VELMOR_TRY(client0, ndb_io(reader.next_byte()));
  VELMOR_TRY(client1, ndb_io(reader.next_byte()));
  VELMOR_TRY(ver_lo, ndb_io(reader.next_byte()));
  VELMOR_TRY(ver_hi, ndb_io(reader.next_byte()));
  VELMOR_TRY_VOID(ndb_io(reader.skip(2)));  // wVerClient
  VELMOR_TRY(platform_create, ndb_io(reader.next_byte()));
  VELMOR_TRY(platform_access, ndb_io(reader.next_byte()));
  VELMOR_TRY_VOID(ndb_io(reader.skip(4 + 4 + 8)));  // dwReserved1, dwReserved2, bidUnused
  VELMOR_TRY(bid_next_p, PageBid::read(reader));
  VELMOR_TRY(dw_unique, ndb_io(reader.next_little_endian_4bytes()));
  for (auto& nid : h.rgnid) {
    VELMOR_TRY(v, ndb_io(reader.next_little_endian_4bytes()));
    nid = v;
  }
  VELMOR_TRY_VOID(ndb_io(reader.skip(8)));  // qwUnused
  VELMOR_TRY(root, Root::read(reader));
  VELMOR_TRY_VOID(ndb_io(reader.skip(4 + 128 + 128)));  // dwAlign, rgbFM, rgbFP
  VELMOR_TRY(sentinel, ndb_io(reader.next_byte()));
  VELMOR_TRY(crypt, HeaderBCryptMethod::read(reader));
  VELMOR_TRY_VOID(ndb_io(reader.skip(2)));  // rgbReserved
  VELMOR_TRY(bid_next_b, BlockBid::read(reader));
  VELMOR_TRY(crc_full, ndb_io(reader.next_little_endian_4bytes()));
  VELMOR_TRY_VOID(ndb_io(reader.skip(4 + 32)));  // rgbReserved2, bReserved, rgbReserved3

  using K = NdbError::Kind;
  // The fixed values are tested only after the whole header was read, so a source that ends early
  // gives an Io error even when its magic number is wrong too.
  if (magic != kMagic) return std::unexpected(K::HeaderBadDwMagicValue);
  if (client0 != 0x53 || client1 != 0x4D) return std::unexpected(K::HeaderBadWMagicClient);
  // The low byte comes first: 0x17 0x00 gives 23, the lowest version accepted. There is no upper
  // bound.
  const std::uint16_t ver = static_cast<std::uint16_t>(ver_lo | (ver_hi << 8));
  if (ver < 23) return std::unexpected(K::HeaderBadWVer);
  if (platform_create != 0x01) return std::unexpected(K::HeaderBadBPlatformCreate);
  if (platform_access != 0x01) return std::unexpected(K::HeaderBadBPlatformAccess);
  if (sentinel != 0x80) return std::unexpected(K::HeaderBadBSentinel);

  // The checksums cover raw bytes, including the fields skipped above, so those bytes are read
  // again. Starting at 8 leaves out the magic number and the partial checksum itself; 471 bytes
  // reach offset 478.
  VELMOR_TRY_VOID(ByteIndex{8}.seek_from_start(reader));
  VELMOR_TRY(partial_bytes, ndb_io(reader.next_byte_vector(471)));
  if (compute_cyclic_redundancy_check(partial_bytes) != crc_partial) return std::unexpected(K::HeaderBadDwCrcPartial);
  VELMOR_TRY_VOID(ByteIndex{8}.seek_from_start(reader));
  // These 516 bytes end at offset 523, just before the stored full checksum at 524. The reader is
  // left there, not at the end of the header.
  VELMOR_TRY(full_bytes, ndb_io(reader.next_byte_vector(516)));
  if (compute_cyclic_redundancy_check(full_bytes) != crc_full) return std::unexpected(K::HeaderBadDwCrcFull);

  h.root = root;
  h.bid_next_p = bid_next_p;
  h.bid_next_b = bid_next_b;
  h.dw_unique = dw_unique;
  h.b_crypt_method = crypt;
  return h;
}

// Fields that Header does not hold get fixed values, so a header read and written again can differ
// in its bytes: the version becomes 23 and the skipped reserved fields become 0.
void Header::write(std::vector<std::uint8_t>& vector) const {
  WritingHead w(vector);
  w.next_little_endian_4bytes(kMagic);
  w.next_zeros(4);  // dwCRCPartial, filled in below
  w.next_byte(0x53);
  w.next_byte(0x4D);
  w.next_little_endian_2bytes(23);  // wVer
  w.next_little_endian_2bytes(19);  // wVerClient
  w.next_byte(0x01);
  w.next_byte(0x01);
  w.next_zeros(8);                  // dwReserved1, dwReserved2
  w.next_little_endian_8bytes(0);   // bidUnused
  w.next_little_endian_8bytes(bid_next_p.value);
  w.next_little_endian_4bytes(dw_unique);
  for (std::uint32_t nid : rgnid) w.next_little_endian_4bytes(nid);
  w.next_little_endian_8bytes(0);  // qwUnused
  w.next_zeros(4);                 // root dwReserved
  w.next_little_endian_8bytes(root.ib_file_eof.value);
  w.next_little_endian_8bytes(root.ib_amap_last.value);
  w.next_little_endian_8bytes(root.cb_amap_free);
  w.next_little_endian_8bytes(0);  // cbPMapFree
  w.next_little_endian_8bytes(root.bref_nbt.bid.value);
  w.next_little_endian_8bytes(root.bref_nbt.ib.value);
  w.next_little_endian_8bytes(root.bref_bbt.bid.value);
  w.next_little_endian_8bytes(root.bref_bbt.ib.value);
  w.next_byte(static_cast<std::uint8_t>(root.f_amap_valid));
  w.next_zeros(7);  // bReserved, wReserved, dwAlign
  // Fills offsets 256 to 511, which puts the sentinel at 512, where Header::read expects it.
  vector.insert(vector.end(), 256, 0xFF);  // rgbFM, rgbFP
  w.next_byte(0x80);
  w.next_byte(b_crypt_method.to_byte());
  w.next_zeros(2);
  w.next_little_endian_8bytes(bid_next_b.value);
  w.next_zeros(40);  // dwCRCFull (filled in below), rgbReserved2, bReserved, rgbReserved3

  // Taken after the last append, because growing the vector can move its storage and leave a span
  // dangling. The checksum fields at 4 and 524 lie outside both summed ranges, so neither stored
  // value affects the other.
  const std::span<const std::uint8_t> all(vector);
  w.write_little_endian_4bytes_at(4, compute_cyclic_redundancy_check(all.subspan(8, 471)));
  w.write_little_endian_4bytes_at(524, compute_cyclic_redundancy_check(all.subspan(8, 516)));
}

}  // namespace velmor::file_format::pst::utf8::ndb
