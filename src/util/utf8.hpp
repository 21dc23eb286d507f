// Text from bytes that may not be UTF-8 (file paths, the system's messages in a non-UTF-8 locale).
#pragma once

#include <string>
#include <string_view>

namespace velmor::util {

// The bytes as UTF-8 text: each maximal invalid sequence becomes U+FFFD, everything else is kept as it is.
std::string lossy_utf8(std::string_view text);

}  // namespace velmor::util
