// 128-bit uuids: random version-4 minting, and the text forms the page and the event bus exchange.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

namespace velmor::util {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A fresh random version-4 (variant 1) uuid.
  static Uuid new_v4();

  // Reads any of the four standard text forms, hex digits in either case:
  //   simple      67e5504410b1426f9247bb680e5fe0c8
  //   hyphenated  67e55044-10b1-426f-9247-bb680e5fe0c8
  //   braced      {67e55044-10b1-426f-9247-bb680e5fe0c8}
  //   urn         urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8
  // The error text says what was wrong.
  static std::expected<Uuid, std::string> parse(std::string_view text);

  // 36 characters, lower-case, hyphenated 8-4-4-4-12.
  std::string to_string() const;

  bool is_nil() const;
  int version() const { return bytes[6] >> 4; }

  auto operator<=>(const Uuid&) const = default;
  // Two 8-byte compares: every lookup in a map keyed by uuid makes it.
  bool operator==(const Uuid& other) const {
    std::uint64_t a[2], b[2];
    std::memcpy(a, bytes.data(), 16);
    std::memcpy(b, other.bytes.data(), 16);
    return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
  }
};

}  // namespace velmor::util

// Inline: every map keyed by uuid (the ledger, the trees) calls it for each lookup and insert.
template <>
struct std::hash<velmor::util::Uuid> {
  std::size_t operator()(const velmor::util::Uuid& u) const noexcept {
    // The bytes are random already; fold them into one word.
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, u.bytes.data(), 8);
    std::memcpy(&b, u.bytes.data() + 8, 8);
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ULL));
  }
};
