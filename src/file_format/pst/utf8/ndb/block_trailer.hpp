// BLOCKTRAILER: the 16 bytes that end every block on disk.
#pragma once

#include <cstdint>
#include <vector>

#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/ndb/block_id.hpp"
#include "file_format/pst/utf8/ndb/ndb_error.hpp"

namespace velmor::file_format::pst::utf8::ndb {

inline constexpr std::size_t kBlockTrailerSize = 16;

struct BlockTrailer {
  std::uint16_t cb = 0;
  std::uint16_t w_sig = 0;
  std::uint32_t dw_crc = 0;
  BlockBid bid;  // bit 0 cleared on read

  // cb 2, wSig 2, dwCRC 4, bid 8. Nothing is compared.
  static NdbResult<BlockTrailer> read(ReadingHead& reader);
  void write(std::vector<std::uint8_t>& vector) const;
  bool operator==(const BlockTrailer&) const = default;
};

}  // namespace velmor::file_format::pst::utf8::ndb
