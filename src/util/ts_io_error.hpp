// A serialisable operating-system I/O error: the kind's name and the platform's message text.
#pragma once

#include <string>

namespace velmor::util {

struct TSIoError {
  std::string kind;     // e.g. "UnexpectedEof", "NotFound", "PermissionDenied"
  std::string message;  // the display text of the error, UTF-8

  bool operator==(const TSIoError&) const = default;

  // The kind that an errno value maps to, and the error made from it with strerror's text (made UTF-8: invalid
  // sequences become U+FFFD).
  static std::string kind_from_errno(int error_number);
  static TSIoError from_errno(int error_number);

  // The end of the data: kind UnexpectedEof, "failed to fill whole buffer".
  static TSIoError unexpected_eof();
  static TSIoError invalid_input(std::string message);
};

}  // namespace velmor::util
