/*
 * Cuts a path into views of the caller's text, which must outlive the result.
 */
#include "util/path.hpp"

#include <algorithm>

namespace velmor::util {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (path.starts_with('/')) {
    out.push_back("/");
    i = 1;
  }
  while (i < path.size()) {
    // Without a further slash, find gives npos and min makes it the path's end: "/a//b" yields
    // "/", "a", "b".
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    const bool leading_dot = part == "." && i == 0;  // "./a" keeps its "."; "a/./b" is "a/b"
    if (!part.empty() && (part != "." || leading_dot)) out.push_back(part);
    i = end + 1;
  }
  return out;
}

}  // namespace velmor::util
