#include "util/uuid.hpp"

#include <cerrno>
#include <cstring>

#include <sys/random.h>
#include <uuid/uuid.h>

namespace velmor::util {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 32 hex digits, skipping hyphens exactly where `hyphenated` puts them (after 8, 12, 16 and 20 digits).
std::expected<Uuid, std::string> read_digits(std::string_view text, bool hyphenated) {
  Uuid out;
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') return std::unexpected("invalid group separator at position " + std::to_string(i));
      continue;
    }
    const int v = hex_value(c);
    if (v < 0) return std::unexpected("invalid character at position " + std::to_string(i));
    out.bytes[digit / 2] = static_cast<std::uint8_t>(out.bytes[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
    ++digit;
  }
  return out;
}

// Fills `out` from the kernel's random source; false when it is not available.
bool fill_random(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Uuid Uuid::new_v4() {
  // Uuids are minted for every folder and message of a PST, from several threads at once. One system call
  // per uuid costs microseconds, so each thread draws random bytes for 256 uuids at a time from the same
  // kernel source; libuuid serves when that source cannot be read.
  constexpr std::size_t kPoolSize = 16 * 256;
  thread_local std::array<std::uint8_t, kPoolSize> pool;
  thread_local std::size_t used = kPoolSize;
  Uuid out;
  if (used == kPoolSize && fill_random(pool.data(), kPoolSize)) used = 0;
  if (used < kPoolSize) {
    std::memcpy(out.bytes.data(), pool.data() + used, 16);
    std::memset(pool.data() + used, 0, 16);
    used += 16;
  } else {
    uuid_t raw;
    uuid_generate_random(raw);
    std::memcpy(out.bytes.data(), raw, 16);
  }
  // The version (4) and the RFC 4122 variant bits.
  out.bytes[6] = static_cast<std::uint8_t>((out.bytes[6] & 0x0F) | 0x40);
  out.bytes[8] = static_cast<std::uint8_t>((out.bytes[8] & 0x3F) | 0x80);
  return out;
}

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  constexpr std::string_view urn_prefix = "urn:uuid:";
  switch (text.size()) {
    case 32:
      return read_digits(text, false);
    case 36:
      return read_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::unexpected(std::string("invalid braced uuid"));
      return read_digits(text.substr(1, 36), true);
    case 45:
      if (!text.starts_with(urn_prefix)) return std::unexpected(std::string("invalid urn uuid"));
      return read_digits(text.substr(urn_prefix.size()), true);
    default:
      return std::unexpected("invalid uuid length " + std::to_string(text.size()));
  }
}

std::string Uuid::to_string() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
  return out;
}

bool Uuid::is_nil() const {
  for (auto b : bytes)
    if (b != 0) return false;
  return true;
}

}  // namespace velmor::util
