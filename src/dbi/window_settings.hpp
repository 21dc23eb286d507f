// The main window's size and position, remembered in the vault as window_settings.json, written compactly:
//   {"V1":{"width":1200,"height":800,"x":0,"y":0}}
// All values are physical (device) pixels. The file is rewritten on every resize and move of the window and
// read once at start-up, where the saved geometry is fitted onto the window's monitor. Everything here runs
// on the window's event-loop thread and fails silently.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::dbi {

enum class WindowSettingsLoadError {
  Unreadable,   // missing, not a regular file, too large or not readable
  Undecodable,  // not exactly of the file's form
};

struct WindowSettings {
  std::uint32_t width = 1200;
  std::uint32_t height = 800;
  std::int32_t x = 0;
  std::int32_t y = 0;

  // Reads and decodes the file.
  static std::expected<WindowSettings, WindowSettingsLoadError> load();
  // Writes the whole file (through a temporary file and a rename); every failure is dropped.
  void save() const;

  bool operator==(const WindowSettings&) const = default;
};

namespace window_settings {

inline constexpr std::string_view kFileName = "window_settings.json";

struct File {
  // The vault (created when missing) joined with "window_settings.json".
  static std::filesystem::path path();
};

// The file's text: one line of compact JSON without a line end, keys in the order width, height, x, y.
std::string encode(const WindowSettings& settings);

// Reads a file's text. The outer object holds the key "V1" and nothing else; inside it, width, height, x and y
// each occur exactly once as integers in their type's range, and other keys are ignored. Anything else (a
// fraction, an exponent, a value out of range, a repeated key, text that is not JSON or not UTF-8) fails.
std::expected<WindowSettings, WindowSettingsLoadError> decode(std::string_view text);

// A monitor's rectangle in physical pixels.
struct MonitorArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The smallest size a restored window gets (unless its monitor is smaller): a saved 0 cannot be applied.
inline constexpr std::uint32_t kMinimumWidth = 320;
inline constexpr std::uint32_t kMinimumHeight = 240;

// The geometry to request for a window restored onto `monitor`: per axis, the saved size cut to the monitor's
// (and raised to the usable minimum, itself cut to the monitor's), then the saved position moved inside the
// monitor's rectangle: not left of or above it, and not reaching past its right or bottom edge.
WindowSettings fit_to_monitor(const WindowSettings& saved, const MonitorArea& monitor);

// A window event in physical pixels.
struct WindowEvent {
  enum class Kind { Resized, Moved, Other };
  Kind kind = Kind::Other;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// What restoring needs of a freshly built, still hidden window.
class RestorableWindow {
 public:
  virtual ~RestorableWindow() = default;
  // The monitor the window is on; none when it cannot be told.
  virtual std::optional<MonitorArea> current_monitor() = 0;
  // Requests in physical pixels; false when refused.
  virtual bool request_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual bool request_position(std::int32_t x, std::int32_t y) = 0;
};

// A resize stores the new size with the saved position (0, 0 without a readable file); a move stores the new
// position with the saved size (1200 x 800 without one); other events do nothing.
void on_window_event(const WindowEvent& event);

// Restores the saved geometry (1200 x 800 at 0, 0 without a readable file) fitted to the window's monitor:
// the size is requested first, then the position. Without a monitor the window keeps its geometry. Failed
// requests are ignored.
void setup(RestorableWindow& window);

}  // namespace window_settings

}  // namespace velmor::dbi
