// The main window's title.
#pragma once

#include <string>

namespace velmor {

// "Velmor v<version>", a new text on every call.
std::string window_title();

}  // namespace velmor
