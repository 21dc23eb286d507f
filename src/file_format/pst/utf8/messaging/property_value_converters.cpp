#include "file_format/pst/utf8/messaging/property_value_converters.hpp"

#include <bit>
#include <cstring>

namespace velmor::file_format::pst::utf8::messaging {

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days, in 64 bits).
void civil_from_days(std::int64_t z, std::int64_t& year, std::uint8_t& month, std::uint8_t& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  year = yoe + era * 400 + (m <= 2 ? 1 : 0);
  month = static_cast<std::uint8_t>(m);
  day = static_cast<std::uint8_t>(d);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::optional<std::int32_t> data_to_i32(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return std::nullopt;
  const std::uint32_t v = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                          (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  return static_cast<std::int32_t>(v);
}

std::optional<bool> data_to_bool(std::span<const std::uint8_t> bytes) {
  const auto v = data_to_i32(bytes);
  if (!v) return std::nullopt;
  return *v != 0;
}

std::optional<std::string> data_to_utf16_string(std::span<const std::uint8_t> bytes) {
  std::size_t units = bytes.size() / 2;
  // Some writers store a C string's terminator with the text; it is not part of the value. Only NULs at the
  // end are dropped: one inside the text is kept.
  while (units > 0 && bytes[2 * units - 2] == 0 && bytes[2 * units - 1] == 0) --units;
  auto unit = [&](std::size_t i) -> std::uint32_t { return bytes[2 * i] | (static_cast<std::uint32_t>(bytes[2 * i + 1]) << 8); };
  // Four units at a time where all four are ASCII (eight bytes whose high bits are clear but for the low
  // byte's low 7), one at a time elsewhere: a text with a few other characters keeps the fast steps between
  // them.
  static_assert(std::endian::native == std::endian::little, "the units are read as they lie in memory");
  const auto ascii_four = [&](std::size_t i, std::uint64_t& word) {
    std::memcpy(&word, bytes.data() + 2 * i, sizeof word);
    return (word & 0xFF80'FF80'FF80'FF80ULL) == 0;
  };
  // First the UTF-8 length, checking the surrogates, so that the text is made at its size in one go.
  std::size_t length = 0;
  for (std::size_t i = 0; i < units;) {
    std::uint64_t word = 0;
    if (i + 4 <= units && ascii_four(i, word)) {
      length += 4;
      i += 4;
      continue;
    }
    const std::uint32_t u = unit(i);
    if (u < 0x80) {
      length += 1;
    } else if (u < 0x800) {
      length += 2;
    } else if (u < 0xD800 || u > 0xDFFF) {
      length += 3;
    } else if (u <= 0xDBFF) {
      if (i + 1 >= units) return std::nullopt;
      const std::uint32_t low = unit(i + 1);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      length += 4;
      ++i;
    } else {
      return std::nullopt;
    }
    ++i;
  }
  std::string out;
  out.resize_and_overwrite(length, [&](char* first, std::size_t) {
    char* at = first;
    for (std::size_t i = 0; i < units;) {
      std::uint64_t word = 0;
      if (i + 4 <= units && ascii_four(i, word)) {
        // The four low bytes, gathered: 0a0b0c0d (as they lie) to abcd.
        word = (word | (word >> 8)) & 0x0000'FFFF'0000'FFFFULL;
        word = (word | (word >> 16)) & 0xFFFF'FFFFULL;
        const auto four = static_cast<std::uint32_t>(word);
        std::memcpy(at, &four, 4);
        at += 4;
        i += 4;
        continue;
      }
      const std::uint32_t u = unit(i);
      if (u < 0x80) {
        *at++ = static_cast<char>(u);
      } else if (u < 0x800) {
        *at++ = static_cast<char>(0xC0 | (u >> 6));
        *at++ = static_cast<char>(0x80 | (u & 0x3F));
      } else if (u < 0xD800 || u > 0xDFFF) {
        *at++ = static_cast<char>(0xE0 | (u >> 12));
        *at++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        *at++ = static_cast<char>(0x80 | (u & 0x3F));
      } else {
        // A high surrogate followed by a low one: checked above.
        const std::uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
        *at++ = static_cast<char>(0xF0 | (cp >> 18));
        *at++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *at++ = static_cast<char>(0x80 | (cp & 0x3F));
        ++i;
      }
      ++i;
    }
    return length;
  });
  return out;
}

std::optional<std::string> data_to_utf8_string(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    std::size_t length = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      length = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4, cp = b & 0x07, min = 0x10000;
    } else {
      return std::nullopt;
    }
    if (i + length > bytes.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += length;
  }
  return std::string(bytes.begin(), bytes.end());
}

std::optional<NaiveDateTime> data_to_naive_date_time(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) return std::nullopt;
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | bytes[static_cast<std::size_t>(k)];
  constexpr std::uint64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  NaiveDateTime t;
  // v / 10^7 is below 2^41, so it fits a signed 64-bit value before the shift.
  t.unix_seconds = static_cast<std::int64_t>(v / kTicksPerSecond) - kSecondsFrom1601To1970;
  t.nanosecond = static_cast<std::uint32_t>(v % kTicksPerSecond) * 100;
  const std::int64_t days = floor_div(t.unix_seconds, 86'400);
  const std::int64_t seconds_of_day = t.unix_seconds - days * 86'400;
  civil_from_days(days, t.year, t.month, t.day);
  t.hour = static_cast<std::uint8_t>(seconds_of_day / 3600);
  t.minute = static_cast<std::uint8_t>(seconds_of_day / 60 % 60);
  t.second = static_cast<std::uint8_t>(seconds_of_day % 60);
  return t;
}

}  // namespace velmor::file_format::pst::utf8::messaging
