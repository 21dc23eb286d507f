// The main window's icon: 32 by 32 pixels, 8-bit RGBA, 4,096 bytes, drawn by the program itself.
#pragma once

#include <array>
#include <cstdint>

namespace velmor::shell {

inline constexpr int window_icon_size = 32;
// Rows from top to bottom, pixels left to right, bytes R, G, B, A (not premultiplied).
const std::array<std::uint8_t, 4096>& window_icon_rgba();

}  // namespace velmor::shell
