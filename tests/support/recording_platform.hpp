// A stand-in for the desktop: records every call, answers dialogs and launches from preset values.
// Thread-safe, since the back end calls the platform from many threads.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/platform.hpp"

namespace velmor::test {

// One mutex guards both the preset answers and the call logs. An override appends its arguments to
// a log and, where it returns something, hands back a copy of the preset. The getters copy a whole
// log out under the lock, so a test can walk its copy while other threads go on recording.
class RecordingPlatform : public velmor::api::Platform {
 public:
  struct PageEvent {
    std::string name;
    nlohmann::json payload;
    // Compares name and payload, so a test can check a whole vector of events with one comparison.
    bool operator==(const PageEvent&) const = default;
  };

  // --- answers the next calls give (set before the call) ---
  void set_picked_files(std::optional<std::vector<std::filesystem::path>> files) {
    std::lock_guard lock(mutex_);
    // The answer is not used up by a call: every later pick_files gives it until it is replaced.
    // nullopt makes the dialog answer with no files at all.
    picked_files_ = std::move(files);
  }
  void set_save_path(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(mutex_);
    save_path_ = std::move(path);
  }
  // One result serves three calls: both ways of opening a file and reveal_folder. An error set
  // here makes all of them fail until another result is set.
  void set_launch_result(std::expected<void, std::string> result) {
    std::lock_guard lock(mutex_);
    launch_result_ = std::move(result);
  }

  // --- what was called ---
  std::vector<PageEvent> page_events() const {
    std::lock_guard lock(mutex_);
    return page_events_;
  }
  std::size_t page_event_count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // Counts exact name matches under the lock, without copying the payloads as page_events()
    // would.
    for (const auto& e : page_events_) n += e.name == name ? 1 : 0;
    return n;
  }
  void clear_page_events() {
    std::lock_guard lock(mutex_);
    // Empties the page events only; the other logs keep growing for the life of the object.
    page_events_.clear();
  }
  // One entry per call, holding its `multiple` flag, so the size is the number of times the dialog
  // was asked for.
  std::vector<bool> pick_files_calls() const {
    std::lock_guard lock(mutex_);
    return pick_files_calls_;
  }
  std::vector<std::string> save_dialog_names() const {
    std::lock_guard lock(mutex_);
    return save_dialog_names_;
  }
  std::vector<std::filesystem::path> opened_with_default() const {
    std::lock_guard lock(mutex_);
    return opened_with_default_;
  }
  std::vector<std::filesystem::path> opened_with_chosen() const {
    std::lock_guard lock(mutex_);
    return opened_with_chosen_;
  }
  // The names the program picker showed.
  std::vector<std::string> chosen_program_names() const {
    std::lock_guard lock(mutex_);
    return chosen_program_names_;
  }
  std::vector<std::filesystem::path> revealed_folders() const {
    std::lock_guard lock(mutex_);
    return revealed_folders_;
  }
  std::vector<std::string> window_titles() const {
    std::lock_guard lock(mutex_);
    return window_titles_;
  }

  // --- Platform ---
  void emit_to_page(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    // The view is copied into a string of its own, so the record stays valid after the caller's
    // text is gone.
    page_events_.push_back({std::string(event), payload});
  }
  std::optional<std::vector<std::filesystem::path>> pick_files(bool multiple) override {
    std::lock_guard lock(mutex_);
    pick_files_calls_.push_back(multiple);
    // The flag is recorded but not applied: with three preset paths, a call with multiple == false
    // still gets three.
    return picked_files_;
  }
  std::optional<std::filesystem::path> pick_save_path(std::string_view default_name) override {
    std::lock_guard lock(mutex_);
    save_dialog_names_.emplace_back(default_name);
    return save_path_;
  }
  std::expected<void, std::string> open_with_default_application(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    // Recorded before the result is returned, so a launch that is set to fail is logged too.
    opened_with_default_.push_back(path);
    return launch_result_;
  }
  std::expected<ChosenProgram, std::string> open_with_chosen_program(const std::filesystem::path& path,
                                                                     std::string_view shown_name) override {
    std::lock_guard lock(mutex_);
    opened_with_chosen_.push_back(path);
    // Both logs grow under the same lock, so entry i of each belongs to the same call.
    chosen_program_names_.emplace_back(shown_name);
    // The preset carries no value on success, so only its error can be passed on; success becomes
    // Opened.
    if (!launch_result_) return std::unexpected(launch_result_.error());
    return ChosenProgram::Opened;
  }
  std::expected<void, std::string> reveal_folder(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    revealed_folders_.push_back(path);
    return launch_result_;
  }
  void set_window_title(std::string_view title) override {
    std::lock_guard lock(mutex_);
    window_titles_.emplace_back(title);
  }

 private:
  // Mutable so that the const getters can lock it. It is not recursive: a method holding it must
  // not call another one that locks.
  mutable std::mutex mutex_;
  std::optional<std::vector<std::filesystem::path>> picked_files_;
  std::optional<std::filesystem::path> save_path_;
  // Holds success from the start, so launches succeed unless a test sets an error.
  std::expected<void, std::string> launch_result_{};
  std::vector<PageEvent> page_events_;
  std::vector<bool> pick_files_calls_;
  std::vector<std::string> save_dialog_names_;
  std::vector<std::filesystem::path> opened_with_default_;
  std::vector<std::filesystem::path> opened_with_chosen_;
  std::vector<std::string> chosen_program_names_;
  std::vector<std::filesystem::path> revealed_folders_;
  std::vector<std::string> window_titles_;
};

}  // namespace velmor::test
