// Strict reading of JSON text for settings files and internal events: the whole text must be one JSON value
// (blanks around it allowed, no byte-order mark, no comments), and repeated keys are reported rather than
// silently collapsed, so that readers can refuse them.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::util {

struct StrictJson {
  nlohmann::json value;
  // Each repeated key, as the keys leading to it from the top (array elements appear as "*"), ending with
  // the repeated key itself: {"a":{"b":1,"b":2}} gives {"a","b"}.
  std::vector<std::vector<std::string>> repeated_keys;

  bool has_repeated_key(const std::vector<std::string>& path) const;
};

// The error is a short description of why the text is not JSON.
std::expected<StrictJson, std::string> read_json_strict(std::string_view text);

}  // namespace velmor::util
