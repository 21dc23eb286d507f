// The messaging layer's internal error. Never written as JSON: the Pst operations turn it into a PstError,
// which carries it as its cause for the log.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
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
    // A body property whose bytes are not text of its encoding (UTF-16 for the plain text body, UTF-8 for
    // the HTML body).
    BodyNotDecodable,
    // Reading the message would decode more bytes than its budget allows (messaging/message_reads.hpp).
    ReadBudgetExceeded,
  };
  static constexpr std::array<std::string_view, 9> kNames = {
      "hierarchyTableNodeNotFound", "contentsTableNodeNotFound", "attachmentTableNotFound",
      "attachmentIdNotFound",       "ndb",                       "ltp",
      "io",                         "bodyNotDecodable",          "readBudgetExceeded"};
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

// One line for the log: the variant names down to the innermost error, with its payload, e.g.
// "ltp: ndb: danglingBlockId 0x1A4" or "ndb: io: UnexpectedEof (failed to fill whole buffer)".
std::string describe(const MessagingError& error);

}  // namespace velmor::file_format::pst::utf8::messaging
