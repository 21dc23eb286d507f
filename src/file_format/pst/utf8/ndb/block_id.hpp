// 64-bit ids of pages and blocks, absolute file offsets and block references.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "file_format/pst/reading_head.hpp"

namespace velmor::file_format::pst::utf8::ndb {

struct NdbError;

// The id of a page, exactly as read.
struct PageBid {
  std::uint64_t value = 0;
  static std::expected<PageBid, NdbError> read(ReadingHead& reader);
  auto operator<=>(const PageBid&) const = default;
};

// The id of a block. Bit 0 is reserved and cleared on every read; bit 1 marks an internal block.
struct BlockBid {
  std::uint64_t value = 0;
  static std::expected<BlockBid, NdbError> read(ReadingHead& reader);
  bool is_internal() const { return (value & 0x2) != 0; }
  auto operator<=>(const BlockBid&) const = default;
};

// A stored block id of 0 (after bit 0 is cleared) means "no block".
inline std::optional<BlockBid> optional_bid(BlockBid bid) {
  if (bid.value == 0) return std::nullopt;
  return bid;
}

// An absolute offset from the start of the PST file.
struct ByteIndex {
  std::uint64_t value = 0;
  static std::expected<ByteIndex, NdbError> read(ReadingHead& reader);
  // Moves the reader to this offset from the start of its source; the buffer is emptied.
  std::expected<void, NdbError> seek_from_start(ReadingHead& reader) const;
  auto operator<=>(const ByteIndex&) const = default;
};

// A reference to a page or a block: its id and where it lies. 16 bytes on disk, bid first.
template <class Bid>
struct Bref {
  Bid bid{};
  ByteIndex ib{};
  static std::expected<Bref, NdbError> read(ReadingHead& reader);
  bool operator==(const Bref&) const = default;
};

}  // namespace velmor::file_format::pst::utf8::ndb

template <>
struct std::hash<velmor::file_format::pst::utf8::ndb::BlockBid> {
  std::size_t operator()(const velmor::file_format::pst::utf8::ndb::BlockBid& b) const noexcept {
    return std::hash<std::uint64_t>{}(b.value);
  }
};
template <>
struct std::hash<velmor::file_format::pst::utf8::ndb::PageBid> {
  std::size_t operator()(const velmor::file_format::pst::utf8::ndb::PageBid& b) const noexcept {
    return std::hash<std::uint64_t>{}(b.value);
  }
};
