// The messaging layer's internal error. Never written as JSON: the Pst operations turn it into a PstError.
#pragma once

#include <cstdint>
#include <expected>
#include <variant>

#include "file_format/pst/utf8/ltp/ltp_error.hpp"

namespace velmor::file_format::pst::utf8::messaging {

struct MessagingError {
  enum class Kind : std::uint8_t {
    HierarchyTableNodeNotFound,
    ContentsTableNodeNotFound,
    AttachmentTableNotFound,
    AttachmentIdNotFound,
    Ndb,  // payload: NdbError
    Ltp,  // payload: LtpError
    Io,   // payload: TSIoError
  };
  Kind kind = Kind::HierarchyTableNodeNotFound;
  std::variant<std::monostate, ndb::NdbError, ltp::LtpError, util::TSIoError> payload;

  MessagingError() = default;
  MessagingError(Kind k) : kind(k) {}                                           // NOLINT
  MessagingError(ndb::NdbError e) : kind(Kind::Ndb), payload(std::move(e)) {}  // NOLINT
  MessagingError(ltp::LtpError e) : kind(Kind::Ltp), payload(std::move(e)) {}  // NOLINT
  bool operator==(const MessagingError&) const = default;
};

template <class T>
using MessagingResult = std::expected<T, MessagingError>;

}  // namespace velmor::file_format::pst::utf8::messaging
