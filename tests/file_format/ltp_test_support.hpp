// Small builders shared by the heap, B-tree and context tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "file_format/pst/utf8/ltp/heap_on_node.hpp"

namespace velmor::test::ltp {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

inline void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A raw heap block 0: HNHDR with the given signature byte and hidUserRoot, the items packed after it, then a
// page map with the given offsets (ibHnpm points at it). Offsets are taken as given, so that tests can make
// them wrong on purpose.
inline Bytes raw_block0(std::uint32_t hid_user_root, const Bytes& body, const std::vector<std::uint16_t>& offsets,
                        std::uint8_t b_sig = 0xEC, std::uint8_t client_sig = 0xBC) {
  Bytes out;
  const auto ib_hnpm = static_cast<std::uint16_t>(12 + body.size() + body.size() % 2);
  put_u16(out, ib_hnpm);
  out.push_back(b_sig);
  out.push_back(client_sig);
  put_u32(out, hid_user_root);
  put_u32(out, 0);
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2) out.push_back(0);
  put_u16(out, static_cast<std::uint16_t>(offsets.empty() ? 0 : offsets.size() - 1));
  put_u16(out, 0);
  for (auto o : offsets) put_u16(out, o);
  return out;
}

// A copy of a heap item's bytes; empty when the item is missing (tests check presence separately).
inline Bytes item(const file_format::pst::utf8::ltp::HeapOnNode& heap, file_format::pst::utf8::ltp::HeapId id) {
  auto span = heap.get_item(id);
  return span ? Bytes(span->begin(), span->end()) : Bytes{};
}

}  // namespace velmor::test::ltp
