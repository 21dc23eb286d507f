// The back end's only road to the desktop: dialogs, launching programs, the window title and events to the page.
// The GTK shell implements it for the real window; tests use a recording stand-in.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/page_event_sink.hpp"

namespace velmor::api {

// emit_to_page (util::PageEventSink) is callable from any thread; the shell marshals it to its own thread.
class Platform : public util::PageEventSink {
 public:
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  virtual ~Platform() = default;

  // A file-open dialog; several files when `multiple`. None when the user cancels. Blocks the calling thread
  // (never the shell's own thread) until the dialog closes.
  virtual std::optional<std::vector<std::filesystem::path>> pick_files(bool multiple) = 0;

  // A save dialog proposing `default_name`. None when the user cancels. Blocks like pick_files.
  virtual std::optional<std::filesystem::path> pick_save_path(std::string_view default_name) = 0;

  // Opens a file with the desktop's default application for its type. The error is the platform's text.
  virtual std::expected<void, std::string> open_with_default_application(const std::filesystem::path& path) = 0;

  // Lets the user choose a program and opens the file with it; the picker names the file `shown_name` (the
  // attachment's own name, not the copy's). NoneChosen when the user closes the picker without a choice,
  // which is no failure. The error is the platform's text.
  enum class ChosenProgram : std::uint8_t { Opened, NoneChosen };
  virtual std::expected<ChosenProgram, std::string> open_with_chosen_program(const std::filesystem::path& path,
                                                                             std::string_view shown_name) = 0;

  // Shows a folder in the desktop's file manager.
  virtual std::expected<void, std::string> reveal_folder(const std::filesystem::path& path) = 0;

  // Sets the main window's title; a failure is ignored.
  virtual void set_window_title(std::string_view title) = 0;
};

}  // namespace velmor::api
