// Shared shape of the PST layers' error values: a closed set of variants (an enum), each with at most one
// payload. The reader names the variants; the page's JSON of them is written in api (api/error_json.hpp).
#pragma once

#include <cstddef>
#include <string_view>

namespace velmor::file_format::pst {

// E must have `kind`, an enum whose values index E::kNames.
template <class E>
std::string_view variant_name(const E& error) {
  return E::kNames[static_cast<std::size_t>(error.kind)];
}

}  // namespace velmor::file_format::pst
