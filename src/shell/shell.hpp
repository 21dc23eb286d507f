// Our web-view application shell on GTK 3 and WebKitGTK 4.1: the event loop, the one window with its web view,
// the embedded page served under the "velmor" scheme, the isolation frame and the sealed page calls, events to
// the page, file drops, and the desktop services of the back end's Platform.
//
// Everything here runs on the GTK thread unless a comment says otherwise.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/platform.hpp"
#include "dbi/window_settings.hpp"
#include "shell/page_call.hpp"

namespace velmor::shell {

// A monitor's rectangle in physical pixels, as the window settings fit a window onto it.
using MonitorRect = dbi::window_settings::MonitorArea;

// A window event as the window-event hook receives it; sizes and positions in physical pixels. It is the
// window settings' own event type, so the hook can hand it on unchanged.
using WindowEvent = dbi::window_settings::WindowEvent;

struct WindowOptions {
  std::string label;
  std::string url;  // a URL of the application origin
  std::string title;
  bool resizable = true;
  bool visible = false;
  // Called before every navigation of the web view's top frame; false cancels it.
  std::function<bool(std::string_view url)> navigation_handler;
};

class Shell;

// The window built by Shell::build_window. Its requests return false when GTK cannot apply them.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string_view label() const = 0;
  virtual std::optional<MonitorRect> current_monitor() const = 0;
  virtual bool request_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual bool request_position(std::int32_t x, std::int32_t y) = 0;
  virtual bool show() = 0;
};

class Shell {
 public:
  // Initialises GTK and the web context, makes the per-start IPC key; fails when there is no display or no
  // secure random source.
  static std::expected<std::unique_ptr<Shell>, std::string> create();
  virtual ~Shell() = default;

  // The back end's road to the desktop; callable from any thread.
  virtual std::shared_ptr<api::Platform> platform() = 0;

  // Every sealed call of the program's two commands is handed to this handler on the GTK thread.
  virtual void set_command_handler(std::function<bool(PageCall&)> handler) = 0;
  // Every event of every window.
  virtual void set_window_event_hook(std::function<void(const WindowEvent&)> hook) = 0;

  // Builds a window with its web view, loading options.url. Only one window is supported.
  virtual std::expected<Window*, std::string> build_window(const WindowOptions& options) = 0;
  virtual Window* window(std::string_view label) = 0;

  // Runs `setup` once the event loop is ready, then the loop until the last window closes. A setup error ends
  // the loop; run returns the process's exit status.
  virtual int run(std::function<std::expected<void, std::string>(Shell&)> setup) = 0;
};

}  // namespace velmor::shell
