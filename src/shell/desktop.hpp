// The back end's Platform on this desktop: file dialogs (GtkFileChooserNative), the program chooser, opening
// files with their default application (GIO), revealing a folder in the file manager (the
// org.freedesktop.FileManager1 D-Bus service, falling back to opening the folder), the window title and events
// to the page. Callable from any thread; GTK work is done on the GTK thread while the caller waits.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/platform.hpp"

namespace velmor::shell {

// What the platform needs from the shell.
struct DesktopHooks {
  std::function<void(std::string_view event, std::string payload_json)> emit_to_page;
  std::function<void(std::string title)> set_window_title;
  std::function<void*()> parent_window;  // the GtkWindow* of the main window, or null; GTK thread only
  std::function<bool()> on_gtk_thread;
  std::function<void(std::function<void()>)> run_on_gtk;
};

std::shared_ptr<api::Platform> make_desktop_platform(DesktopHooks hooks);

}  // namespace velmor::shell
