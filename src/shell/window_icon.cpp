#include "shell/window_icon.hpp"

#include <algorithm>
#include <cmath>

namespace velmor::shell {

namespace {

// A rounded green tile with a white envelope whose flap is drawn in the logo's gold.
std::array<std::uint8_t, 4096> draw() {
  std::array<std::uint8_t, 4096> pixels{};
  const auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    const int at = (y * window_icon_size + x) * 4;
    pixels[at] = r;
    pixels[at + 1] = g;
    pixels[at + 2] = b;
    pixels[at + 3] = a;
  };
  for (int y = 0; y < window_icon_size; ++y) {
    for (int x = 0; x < window_icon_size; ++x) {
      // Tile: a square with corners of radius 7, anti-aliased by distance to the corner's centre.
      const double cx = std::clamp(x + 0.5, 7.0, 25.0);
      const double cy = std::clamp(y + 0.5, 7.0, 25.0);
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      const double coverage = std::clamp(7.5 - d, 0.0, 1.0);
      if (coverage <= 0) continue;
      // Vertical gradient from rgb(165, 214, 180) to rgb(110, 160, 128).
      const double t = y / 31.0;
      auto r = static_cast<std::uint8_t>(165 - 55 * t);
      auto g = static_cast<std::uint8_t>(214 - 54 * t);
      auto b = static_cast<std::uint8_t>(180 - 52 * t);
      // Envelope body: x 7..24, y 10..22.
      const bool in_envelope = x >= 7 && x <= 24 && y >= 10 && y <= 22;
      if (in_envelope) {
        r = g = b = 255;
        // The flap: a gold triangle from the top corners down to the middle of the envelope.
        const double flap_bottom = 10 + (8.5 - std::abs(x + 0.5 - 16.0)) * (7.0 / 8.5);
        if (y + 0.5 <= flap_bottom) {
          r = 0xcc;
          g = 0x95;
          b = 0x55;
        }
        if (x == 7 || x == 24 || y == 10 || y == 22) {
          r = 0x4a;
          g = 0x6e;
          b = 0x58;
        }
      }
      put(x, y, r, g, b, static_cast<std::uint8_t>(std::lround(coverage * 255)));
    }
  }
  return pixels;
}

}  // namespace

const std::array<std::uint8_t, 4096>& window_icon_rgba() {
  static const std::array<std::uint8_t, 4096> pixels = draw();
  return pixels;
}

}  // namespace velmor::shell
