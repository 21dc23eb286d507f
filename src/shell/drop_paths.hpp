// Turns the URI list of a file drop into the local paths that the page receives.
#pragma once

#include <string>
#include <vector>

namespace velmor::shell {

// Local file URIs become their paths, in the order given; other URIs, and paths that are not UTF-8 (which
// cannot travel as JSON text), are left out.
std::vector<std::string> dropped_paths(const char* const* uris);

}  // namespace velmor::shell
