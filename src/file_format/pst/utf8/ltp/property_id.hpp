// PropertyId: the 16-bit identifier of a property (PidTag... without its type).
#pragma once

#include <compare>
#include <cstdint>
#include <functional>

#include "file_format/pst/reading_head.hpp"
#include "file_format/pst/utf8/ltp/ltp_error.hpp"

namespace velmor::file_format::pst::utf8::ltp {

// Wraps a property's 16-bit number so that it can be read from a little-endian stream, ordered as
// a map key and, through the std::hash specialization, used in unordered containers.
struct PropertyId {
  std::uint16_t value = 0;

  static LtpResult<PropertyId> read(ReadingHead& reader) {
    auto v = ltp_io(reader.next_little_endian_2bytes());
    if (!v) return std::unexpected(std::move(v.error()));
    return PropertyId{*v};
  }
  auto operator<=>(const PropertyId&) const = default;
};

}  // namespace velmor::file_format::pst::utf8::ltp

template <>
struct std::hash<velmor::file_format::pst::utf8::ltp::PropertyId> {
  // Hashes the same single field that == compares, so equal ids hash alike.
  std::size_t operator()(const velmor::file_format::pst::utf8::ltp::PropertyId& id) const noexcept {
    return std::hash<std::uint16_t>{}(id.value);
  }
};
