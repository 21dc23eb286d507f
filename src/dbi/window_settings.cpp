/*
 * Keeps the window's geometry in a JSON file and brings it back within the monitor's bounds. Each
 * resize or move event loads the file, replaces its own half of the values and saves the whole, so
 * the file is the only state shared between events. At start-up the saved values pass through the
 * decoder and a per-axis fit before they are requested from the window.
 */
#include "dbi/window_settings.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "util/json_read.hpp"
#include "util/settings_file.hpp"
#include "util/vault.hpp"

namespace velmor::dbi {

namespace {

// A real file is a few dozen bytes.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// The unsigned branch must come first, because is_number_integer() is also true for unsigned
// values. Non-negative literals take that branch and negative ones the signed branch, so for
// std::uint32_t 4294967296 is refused by the first and -1 by the second.
template <typename T>
std::optional<T> integer_in_range(const nlohmann::json& value) {
  // Fractions and exponents are floating-point numbers to the parser, so only integer literals pass.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
      return std::nullopt;
    return static_cast<T>(n);
  }
  return std::nullopt;
}

std::int32_t clamp_to_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// One axis: size, then position.
std::pair<std::uint32_t, std::int32_t> fit_axis(std::uint32_t size, std::int32_t position, std::int32_t monitor_start,
                                                std::uint32_t monitor_size, std::uint32_t minimum) {
  // The minimum is itself cut to the monitor, so the result never exceeds monitor_size. With a
  // minimum of 320, a saved 0 becomes 320 on a 1920 monitor but 200 on one of 200.
  const std::uint32_t fitted = std::max(std::min(size, monitor_size), std::min(minimum, monitor_size));
  std::int64_t start = std::max<std::int64_t>(position, monitor_start);
  // The sum is taken in 64 bits because a start plus an unsigned size can exceed 32. As fitted is
  // at most monitor_size, the limit is never below monitor_start. Size 800 at 1500 on a 1920
  // monitor starting at 0 moves to 1120.
  start = std::min<std::int64_t>(start, std::int64_t{monitor_start} + monitor_size - fitted);
  return {fitted, clamp_to_i32(start)};
}

}  // namespace

std::expected<WindowSettings, WindowSettingsLoadError> WindowSettings::load() {
  const auto text = util::read_small_regular_file(window_settings::File::path(), kMaxFileBytes);
  if (!text) return std::unexpected(WindowSettingsLoadError::Unreadable);
  return window_settings::decode(*text);
}

void WindowSettings::save() const {
  (void)util::replace_file_atomically(window_settings::File::path(), window_settings::encode(*this));
}

namespace window_settings {

std::filesystem::path File::path() { return util::Vault::path_buf() / kFileName; }

std::string encode(const WindowSettings& s) {
  // Doubled braces are fmt's escape for literal ones; the four single pairs take the values in
  // argument order.
  return fmt::format(R"({{"V1":{{"width":{},"height":{},"x":{},"y":{}}}}})", s.width, s.height, s.x, s.y);
}

std::expected<WindowSettings, WindowSettingsLoadError> decode(std::string_view text) {
  const auto undecodable = std::unexpected(WindowSettingsLoadError::Undecodable);
  auto parsed = util::read_json_strict(text);
  if (!parsed) return undecodable;
  const nlohmann::json& root = parsed->value;
  if (!root.is_object() || root.size() != 1 || !root.contains("V1") || parsed->has_repeated_key({"V1"}))
    return undecodable;
  const nlohmann::json& v1 = root["V1"];
  if (!v1.is_object()) return undecodable;
  // Checking presence first matters because v1 is const, and operator[] on a const object requires
  // the key to exist.
  for (const char* key : {"width", "height", "x", "y"})
    if (!v1.contains(key) || parsed->has_repeated_key({"V1", key})) return undecodable;
  const auto width = integer_in_range<std::uint32_t>(v1["width"]);
  const auto height = integer_in_range<std::uint32_t>(v1["height"]);
  const auto x = integer_in_range<std::int32_t>(v1["x"]);
  const auto y = integer_in_range<std::int32_t>(v1["y"]);
  if (!width || !height || !x || !y) return undecodable;
  // Aggregate initialisation follows the declaration order of the fields; swapping width and
  // height would still compile.
  return WindowSettings{*width, *height, *x, *y};
}

WindowSettings fit_to_monitor(const WindowSettings& saved, const MonitorArea& monitor) {
  const auto [width, x] = fit_axis(saved.width, saved.x, monitor.x, monitor.width, kMinimumWidth);
  const auto [height, y] = fit_axis(saved.height, saved.y, monitor.y, monitor.height, kMinimumHeight);
  return WindowSettings{width, height, x, y};
}

void on_window_event(const WindowEvent& event) {
  switch (event.kind) {
    case WindowEvent::Kind::Resized: {
      // Zeros are enough as the fallback, since both size fields are overwritten next and only the
      // position stays 0, 0.
      WindowSettings settings = WindowSettings::load().value_or(WindowSettings{0, 0, 0, 0});
      settings.width = event.width;
      settings.height = event.height;
      settings.save();
      break;
    }
    case WindowEvent::Kind::Moved: {
      // The fallback here is the default geometry, because its size is what gets saved along with
      // the new position.
      WindowSettings settings = WindowSettings::load().value_or(WindowSettings{});
      settings.x = event.x;
      settings.y = event.y;
      settings.save();
      break;
    }
    case WindowEvent::Kind::Other:
      break;
  }
}

void setup(RestorableWindow& window) {
  const WindowSettings saved = WindowSettings::load().value_or(WindowSettings{});
  const auto monitor = window.current_monitor();
  if (!monitor) return;
  const WindowSettings fitted = fit_to_monitor(saved, *monitor);
  (void)window.request_size(fitted.width, fitted.height);
  (void)window.request_position(fitted.x, fitted.y);
}

}  // namespace window_settings

}  // namespace velmor::dbi
