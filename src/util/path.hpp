// Path helpers shared by the back end.
#pragma once

#include <string_view>
#include <vector>

namespace velmor::util {

// The components of a path, with "/" as the only separator (a backslash is an ordinary file-name character
// here): a leading "/" is its own component, repeated and trailing separators are ignored, and "." is
// dropped except as the first component of a relative path.
std::vector<std::string_view> path_components(std::string_view path);

}  // namespace velmor::util
