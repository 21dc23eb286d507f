// The error values of the PST writer.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

#include "file_format/pst/utf8/ltp/ltp_error.hpp"

namespace velmor::file_format::pst::utf8::pst_mapper {

// The I/O error of a failed write, with the same two texts as TSIoError.
struct PstMapperIoError {
  std::string kind;
  std::string message;
  bool operator==(const PstMapperIoError&) const = default;
};

struct PstMapperError {
  enum class Kind : std::uint8_t {
    NdbError,  // payload: ndb::NdbError
    LtpError,  // payload: ltp::LtpError
    PageOrBlockIsTooLargeEvenForANewAllocationSpan,
    ImpossibleCase,
    BlockPayloadIsTooBig,
    Io,  // payload: PstMapperIoError
    // The copy would need block or page ids beyond the largest one (2^64 - 4) from where the source's
    // header lets them start.
    BlockOrPageIdsRunOut,
    // A subnode tree nested deeper than the copy follows (kMaxSubnodeDepth levels below a node).
    SubnodeTreeTooDeep,
    // A subnode tree that lists itself, directly or further down: copying it would never end.
    SubnodeTreeLoops,
    // The copy would read, or copy nodes, far beyond what the source's size allows for (see CopyBudget):
    // trees named from many places in ways no sound file uses.
    CopyBudgetExceeded,
  };
  static constexpr std::array<std::string_view, 10> kNames = {
      "ndbError", "ltpError", "pageOrBlockIsTooLargeEvenForANewAllocationSpan", "impossibleCase",
      "blockPayloadIsTooBig", "io", "blockOrPageIdsRunOut", "subnodeTreeTooDeep", "subnodeTreeLoops",
      "copyBudgetExceeded"};
  Kind kind = Kind::ImpossibleCase;
  std::variant<std::monostate, ndb::NdbError, ltp::LtpError, PstMapperIoError> payload;

  PstMapperError() = default;
  PstMapperError(Kind k) : kind(k) {}                                                 // NOLINT
  PstMapperError(ndb::NdbError e) : kind(Kind::NdbError), payload(std::move(e)) {}  // NOLINT
  PstMapperError(ltp::LtpError e) : kind(Kind::LtpError), payload(std::move(e)) {}  // NOLINT
  static PstMapperError io(const util::TSIoError& e) {
    PstMapperError r(Kind::Io);
    r.payload = PstMapperIoError{e.kind, e.message};
    return r;
  }
  bool operator==(const PstMapperError&) const = default;
};


template <class T>
using PstMapperResult = std::expected<T, PstMapperError>;

}  // namespace velmor::file_format::pst::utf8::pst_mapper
