// The 564-byte Unicode PST header at offset 0: validated on read, the only producer of header bytes on write.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/ndb/block_id.hpp"
#include "file_format/pst/utf8/ndb/ndb_error.hpp"

namespace velmor::file_format::pst::utf8::ndb {

inline constexpr std::size_t kHeaderSize = 564;

enum class AMapValidity : std::uint8_t { InvalidAmap = 0x00, ValidAmap1 = 0x01, ValidAmap2 = 0x02 };

NdbResult<AMapValidity> read_amap_validity(ReadingHead& reader);

struct HeaderBCryptMethod {
  enum class Tag : std::uint8_t { None, Permute, Cyclic, EdpCrypted, Unknown };
  Tag tag = Tag::None;
  std::uint8_t unknown_value = 0;

  static HeaderBCryptMethod from_byte(std::uint8_t b);
  static NdbResult<HeaderBCryptMethod> read(ReadingHead& reader);
  std::uint8_t to_byte() const;
  bool operator==(const HeaderBCryptMethod&) const = default;
};

struct Root {
  ByteIndex ib_file_eof;
  ByteIndex ib_amap_last;
  std::uint64_t cb_amap_free = 0;
  Bref<PageBid> bref_nbt;
  Bref<PageBid> bref_bbt;
  AMapValidity f_amap_valid = AMapValidity::InvalidAmap;

  static NdbResult<Root> read(ReadingHead& reader);
  bool operator==(const Root&) const = default;
};

struct Header {
  Root root;
  std::array<std::uint32_t, 32> rgnid{};
  PageBid bid_next_p;
  BlockBid bid_next_b;
  std::uint32_t dw_unique = 0;
  HeaderBCryptMethod b_crypt_method;

  // Reads from offset 0 of the file, then validates in a fixed order (the first failing check wins).
  static NdbResult<Header> read(ReadingHead& reader);
  // Appends the 564 header bytes; `vector` must be empty, because both CRCs are computed over, and stored at,
  // absolute positions of it.
  void write(std::vector<std::uint8_t>& vector) const;
  bool operator==(const Header&) const = default;
};

}  // namespace velmor::file_format::pst::utf8::ndb
