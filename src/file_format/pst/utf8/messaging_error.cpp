/*
 * Turns a messaging error into one line of log text by walking down the errors nested in it. Each
 * layer's function writes its own variant name and hands the payload to the function of the layer
 * below, so the outermost error is named first. Payload types that a function does not test for
 * add nothing to the text.
 */
#include "file_format/pst/utf8/messaging_error.hpp"

#include <cstdio>

namespace velmor::file_format::pst::utf8::messaging {

namespace {

// The name table is indexed by the enum value with no range check, so a new kind needs its name at
// the same position in kNames.
template <class E>
std::string_view name_of(const E& error) {
  return E::kNames[static_cast<std::size_t>(error.kind)];
}

std::string describe_io(const util::TSIoError& error) { return error.kind + " (" + error.message + ")"; }

std::string hex(std::uint64_t value) {
  // The longest result is 0x, 16 digits and the closing NUL, 19 characters, so 24 are enough.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string describe_ndb(const ndb::NdbError& error) {
  std::string text(name_of(error));
  if (const auto* bid = std::get_if<ndb::BlockBid>(&error.payload)) text += " " + hex(bid->value);
  if (const auto* io = std::get_if<util::TSIoError>(&error.payload)) text += ": " + describe_io(*io);
  return text;
}

std::string describe_row(const ltp::TableContextRowError& error) {
  std::string text(name_of(error));
  if (const auto* io = std::get_if<util::TSIoError>(&error.payload)) text += ": " + describe_io(*io);
  if (const auto* ndb = std::get_if<ndb::NdbError>(&error.payload)) text += ": " + describe_ndb(*ndb);
  return text;
}

std::string describe_ltp(const ltp::LtpError& error) {
  std::string text(name_of(error));
  std::visit(
      [&text](const auto& payload) {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, ndb::NdbError>) text += ": " + describe_ndb(payload);
        if constexpr (std::is_same_v<T, util::TSIoError>) text += ": " + describe_io(payload);
        if constexpr (std::is_same_v<T, ltp::TableContextRowError>) text += ": " + describe_row(payload);
        // A matrix error adds a level of its own: its name comes first, then the row error it may
        // hold.
        if constexpr (std::is_same_v<T, ltp::TableContextMatrixError>) {
          text += ": " + std::string(name_of(payload));
          if (const auto* row = std::get_if<ltp::TableContextRowError>(&payload.payload)) text += ": " + describe_row(*row);
        }
      },
      error.payload);
  return text;
}

}  // namespace

std::string describe(const MessagingError& error) {
  std::string text(name_of(error));
  std::visit(
      [&text](const auto& payload) {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, ndb::NdbError>) text += ": " + describe_ndb(payload);
        if constexpr (std::is_same_v<T, ltp::LtpError>) text += ": " + describe_ltp(payload);
        if constexpr (std::is_same_v<T, util::TSIoError>) text += ": " + describe_io(payload);
      },
      error.payload);
  return text;
}

}  // namespace velmor::file_format::pst::utf8::messaging
