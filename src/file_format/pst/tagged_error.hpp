// Shared shape of the PST layers' error values: a closed set of variants (an enum), each with at most one
// payload, written to the page as {"t":"<variant>","c":<payload>} with no "c" for a variant without payload.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

namespace velmor::file_format::pst {

// E must have: `kind` (an enum whose values index E::kNames) and `payload` (a std::variant whose first
// alternative is std::monostate), and a to_json overload must exist for each payload type.
template <class E>
nlohmann::ordered_json tagged_error_to_json(const E& error) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["t"] = E::kNames[static_cast<std::size_t>(error.kind)];
  std::visit(
      [&j](const auto& payload) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(payload)>, std::monostate>) j["c"] = to_json(payload);
      },
      error.payload);
  return j;
}

template <class E>
std::string_view variant_name(const E& error) {
  return E::kNames[static_cast<std::size_t>(error.kind)];
}

}  // namespace velmor::file_format::pst
