// Little-endian writing into a growable byte vector. Writing cannot fail.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmor::file_format::pst {

class WritingHead {
 public:
  explicit WritingHead(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  void next_byte(std::uint8_t b) { bytes_.push_back(b); }
  void next_little_endian_2bytes(std::uint16_t v) { append_le(v, 2); }
  void next_little_endian_4bytes(std::uint32_t v) { append_le(v, 4); }
  void next_little_endian_8bytes(std::uint64_t v) { append_le(v, 8); }
  void next_bytes(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  void next_zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }

  // Overwrites up to 4 bytes in place, low byte first; positions at or past the end are skipped, so a patch
  // that straddles the end writes only its leading bytes. Never appends.
  void write_little_endian_4bytes_at(std::size_t offset, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (offset + i < bytes_.size()) bytes_[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  }

  std::size_t size() const { return bytes_.size(); }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  void append_le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t>& bytes_;
};

}  // namespace velmor::file_format::pst
