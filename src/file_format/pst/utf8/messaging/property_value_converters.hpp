// Conversions of raw property values into field values. None of them fails: a value that does not convert
// is absent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmor::file_format::pst::utf8::messaging {

// A calendar date and time without time zone (the times of PST properties are UTC).
struct NaiveDateTime {
  std::int64_t year = 1970;  // a FILETIME reaches year 60056
  std::uint8_t month = 1;    // 1 to 12
  std::uint8_t day = 1;      // 1 to 31
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanosecond = 0;
  std::int64_t unix_seconds = 0;  // seconds since 1970-01-01 00:00:00, negative before

  auto operator<=>(const NaiveDateTime&) const = default;
};

// The first 4 bytes as a little-endian signed integer; fewer than 4 bytes give no value.
std::optional<std::int32_t> data_to_i32(std::span<const std::uint8_t> bytes);
// data_to_i32, true when not 0.
std::optional<bool> data_to_bool(std::span<const std::uint8_t> bytes);
// Little-endian UTF-16 (a trailing odd byte ignored, trailing NUL characters dropped, NULs inside kept)
// decoded strictly into UTF-8; an unpaired surrogate makes the value absent. Empty bytes give the empty text.
std::optional<std::string> data_to_utf16_string(std::span<const std::uint8_t> bytes);
// The bytes if they are valid UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
std::optional<std::string> data_to_utf8_string(std::span<const std::uint8_t> bytes);
// The first 8 bytes as a FILETIME (100-nanosecond intervals since 1601-01-01); fewer give no value.
std::optional<NaiveDateTime> data_to_naive_date_time(std::span<const std::uint8_t> bytes);

}  // namespace velmor::file_format::pst::utf8::messaging
