// The error values of the Pst handle's operations, as the page receives them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "file_format/pst/utf8/messaging_error.hpp"
#include "file_format/pst/utf8/pst_mapper/pst_mapper_error.hpp"

namespace velmor::file_format::pst {

struct PstError {
  enum class Kind : std::uint8_t {
    FileNotFound,
    FailedToReadHeader,      // payload: NdbError
    FailedToReadNodeBTree,   // payload: NdbError
    FailedToReadBlockBTree,  // payload: NdbError
    FailedToReadFolder,
    DanglingFolderId,
    FailedToReadMessage,
    DanglingMessageId,
    FailedToReadAttachment,
    FailedToMapPst,    // payload: PstMapperError
    TooManyOpenFiles,  // the file exists but the process (or the system) has no file descriptor left for it
  };
  static constexpr std::array<std::string_view, 11> kNames = {
      "fileNotFound",       "failedToReadHeader", "failedToReadNodeBTree", "failedToReadBlockBTree",
      "failedToReadFolder", "danglingFolderId",   "failedToReadMessage",   "danglingMessageId",
      "failedToReadAttachment", "failedToMapPst", "tooManyOpenFiles"};
  Kind kind = Kind::FileNotFound;
  std::variant<std::monostate, utf8::ndb::NdbError, utf8::pst_mapper::PstMapperError> payload;
  // Why a folder, message or attachment did not read (failedToReadFolder, failedToReadMessage,
  // failedToReadAttachment): for the log only. The page is told the variant alone, and two errors that
  // differ only in their cause compare equal.
  std::optional<utf8::messaging::MessagingError> cause;

  PstError() = default;
  PstError(Kind k) : kind(k) {}  // NOLINT: a unit variant converts implicitly
  PstError(Kind k, utf8::ndb::NdbError e) : kind(k), payload(std::move(e)) {}
  PstError(Kind k, utf8::messaging::MessagingError e) : kind(k), cause(std::move(e)) {}
  static PstError failed_to_map_pst(utf8::pst_mapper::PstMapperError e) {
    PstError r(Kind::FailedToMapPst);
    r.payload = std::move(e);
    return r;
  }
  bool operator==(const PstError& other) const { return kind == other.kind && payload == other.payload; }
};

template <class T>
using PstResult = std::expected<T, PstError>;


}  // namespace velmor::file_format::pst
