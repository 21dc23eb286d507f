// Shared steps of the fuzz targets: a PST opened over the fuzzer's bytes, and its nodes read one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "file_format/pst/pst.hpp"

namespace velmor::fuzz {

// Nodes read per input at most, so that one input stays fast however many nodes its B-tree lists.
inline constexpr std::size_t kMaxNodes = 512;

inline std::optional<file_format::pst::Pst> open_pst(const std::uint8_t* data, std::size_t size) {
  auto pst = file_format::pst::Pst::open_memory(std::vector<std::uint8_t>(data, data + size));
  if (!pst) return std::nullopt;
  return std::move(*pst);
}

// The node type: the low five bits of a node id.
inline std::uint32_t node_type(file_format::pst::utf8::ndb::NodeId nid) { return nid.value & 0x1F; }

}  // namespace velmor::fuzz
