// Removal of the style elements of a message's HTML body.
#pragma once

#include <string>

namespace velmor::file_format::html {

// Gives `html` without its style elements: everything from an opening "<style" that is followed by
// ">" or a space up to and including the first "</style>" after it. The patterns are exact and
// case-sensitive, there is no nesting, and an element that is never closed runs to the end of the text.
// Nothing else is changed. Linear in the length of the text; never fails.
std::string sanitize(std::string html);

}  // namespace velmor::file_format::html
