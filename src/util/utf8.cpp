/*
 * Copies text one code point at a time through ICU's U8_NEXT, which moves the index past each
 * sequence and reports an ill-formed one as a negative value.
 */
#include "util/utf8.hpp"

#include <cstdint>

#include <unicode/utf8.h>

namespace velmor::util {

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      // A lone E9 before an "e" becomes these three bytes; the "e" is kept.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

}  // namespace velmor::util
