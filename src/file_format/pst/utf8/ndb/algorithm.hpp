// The CRC of the PST format: reflected CRC-32 with polynomial 0xEDB88320, register starting at 0 and no final
// inversion (so not the zip/PNG CRC-32, which starts from and inverts with 0xFFFFFFFF).
#pragma once

#include <cstdint>
#include <span>

namespace velmor::file_format::pst::utf8::ndb {

std::uint32_t compute_cyclic_redundancy_check(std::span<const std::uint8_t> bytes);

// The byte-at-a-time definition, kept as the reference the fast form is checked against.
std::uint32_t compute_cyclic_redundancy_check_bytewise(std::span<const std::uint8_t> bytes);

}  // namespace velmor::file_format::pst::utf8::ndb
