// The error values of the node database layer.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

#include "file_format/pst/tagged_error.hpp"
#include "file_format/pst/utf8/ndb/block_id.hpp"
#include "util/ts_io_error.hpp"

namespace velmor::file_format::pst::utf8::ndb {

using util::TSIoError;

// An error is a kind with the payload that kind calls for: a block id, an I/O error, or nothing.
// The static factories set the two together, so use them for the kinds marked with a payload; the
// constructor from a bare kind leaves the payload empty.
struct NdbError {
  enum class Kind : std::uint8_t {
    UnknownPageType,
    UnknownBlock,
    DanglingBlockId,  // payload: BlockBid
    DanglingNodeId,
    NoNodesFound,
    HeaderBadDwMagicValue,
    HeaderBadWMagicClient,
    HeaderBadWVer,
    HeaderBadBPlatformCreate,
    HeaderBadBPlatformAccess,
    HeaderBadBSentinel,
    HeaderBadDwCrcPartial,
    HeaderBadDwCrcFull,
    HeaderBadFAMapValid,
    PageBadCBEntValue,
    PageTrailerTypeMismatch,
    BCryptMethodNotImplementedYet,
    PstBuilderBlockIsTooLarge,
    PstBuilderPstIsEmpty,
    BlockBadCrc,  // payload: BlockBid
    Io,  // payload: TSIoError
  };
  // Parallel to Kind: the name at position n belongs to the enumerator with value n, so Io, value
  // 20, has the last of the 21 names. A new kind needs its name at the same position and a larger
  // array size.
  static constexpr std::array<std::string_view, 21> kNames = {
      "unknownPageType",          "unknownBlock",
      "danglingBlockId",          "danglingNodeId",
      "noNodesFound",             "headerBadDwMagicValue",
      "headerBadWMagicClient",    "headerBadWVer",
      "headerBadBPlatformCreate", "headerBadBPlatformAccess",
      "headerBadBSentinel",       "headerBadDwCrcPartial",
      "headerBadDwCrcFull",       "headerBadFAMapValid",
      "pageBadCBEntValue",        "pageTrailerTypeMismatch",
      "bCryptMethodNotImplementedYet", "pstBuilderBlockIsTooLarge",
      "pstBuilderPstIsEmpty",     "blockBadCrc",
      "io",
  };

  Kind kind = Kind::UnknownPageType;
  std::variant<std::monostate, BlockBid, TSIoError> payload;

  NdbError() = default;
  // Being implicit, it lets a function returning NdbResult return std::unexpected of a bare Kind,
  // as the header checks do.
  NdbError(Kind k) : kind(k) {}  // NOLINT: a unit variant converts implicitly
  static NdbError dangling_block_id(BlockBid bid) {
    NdbError e(Kind::DanglingBlockId);
    e.payload = bid;
    return e;
  }
  static NdbError block_bad_crc(BlockBid bid) {
    NdbError e(Kind::BlockBadCrc);
    e.payload = bid;
    return e;
  }
  static NdbError io(TSIoError error) {
    NdbError e(Kind::Io);
    e.payload = std::move(error);
    return e;
  }
  bool operator==(const NdbError&) const = default;
};

template <class T>
using NdbResult = std::expected<T, NdbError>;


// Maps a reading head's result into the node database layer.
template <class T>
NdbResult<T> ndb_io(IoResult<T>&& result) {
  if (!result) return std::unexpected(NdbError::io(std::move(result.error())));
  // A void result has no value to move out, so it needs its own branch to compile.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace velmor::file_format::pst::utf8::ndb
