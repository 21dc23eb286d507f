// The HTML-to-text converter over any bytes.
#include <string_view>

#include "file_format/html/html_to_text.hpp"

// Passes the input to the converter in place with its explicit length, so embedded zero bytes
// don't cut it short.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  (void)velmor::file_format::html::html_to_text(html);
  return 0;
}
