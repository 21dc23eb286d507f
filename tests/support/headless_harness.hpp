// Drives the whole back end headless, the way the shell does: an action goes in as JSON, the page state comes
// out as JSON. Events travel over the real event bus to the root; refresh requests and page-facing calls are
// recorded. Each harness has its own vault (XDG_CONFIG_HOME) and a French locale unless told otherwise.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/root.hpp"
#include "api/server_event.hpp"
#include "main/server_event_bus.hpp"
#include "recording_platform.hpp"

namespace velmor::test {

// A private folder under the temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmor-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class HeadlessHarness {
 public:
  // Refreshes asked for by one dispatched action: by the action's own callback, and by the handlers of the
  // events it caused (each event gets a callback of its own, as the listener makes them).
  struct Refreshes {
    std::size_t action = 0;
    std::size_t events = 0;
  };

  explicit HeadlessHarness(std::optional<std::string> locale = std::nullopt) {
    ::setenv("XDG_CONFIG_HOME", vault_home_.path().c_str(), 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    if (locale) {
      ::setenv("LANG", locale->c_str(), 1);
    } else {
      ::unsetenv("LANG");
    }
    platform_ = std::make_shared<RecordingPlatform>();
    bus_ = std::make_shared<ServerEventBus>();
    root_ = api::make_shared_root();
    bus_->listen([this](std::string_view payload) {
      auto event = api::server_event_from_json_text(payload);
      if (!event) return;
      {
        std::lock_guard lock(events_mutex_);
        events_.push_back(api::debug_text(*event));
      }
      api::on_server_event(
          api::RootContext{root_, [this] { ++event_refreshes_; }, [this](const api::ServerEvent& e) { send(e); },
                           platform_},
          *event);
    });
  }

  // Reads {"action": <action_json>} as the shell does and dispatches it; the error text when it is refused.
  std::expected<Refreshes, std::string> dispatch(std::string_view action_json) {
    nlohmann::json argument = nlohmann::json::object();
    argument["action"] = nlohmann::json::parse(action_json);
    return dispatch_argument(argument);
  }

  std::expected<Refreshes, std::string> dispatch_argument(const nlohmann::json& argument) {
    auto action = api::read_action_argument(argument);
    if (!action) return std::unexpected(action.error());
    auto counter = std::make_shared<std::atomic<std::size_t>>(0);
    const std::size_t events_before = event_refreshes_.load();
    ServerEventSender sender(bus_);
    api::dispatch_web_page_action(
        api::RootContext{root_, [counter] { ++*counter; }, [sender](const api::ServerEvent& e) { sender(e); },
                         platform_},
        *action);
    return Refreshes{counter->load(), event_refreshes_.load() - events_before};
  }

  // Sends a back-end event as a sub-state would.
  void send(const api::ServerEvent& event) { send_server_event(*bus_, event); }

  nlohmann::ordered_json state() const { return api::get_web_page_state(root_); }
  std::string state_text() const { return state().dump(); }

  // The debug texts of the events the root has handled, in order.
  std::vector<std::string> events() const {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  const api::SharedRoot& root() const { return root_; }
  RecordingPlatform& platform() { return *platform_; }
  const std::filesystem::path& vault_home() const { return vault_home_.path(); }

 private:
  TempFolder vault_home_;
  std::shared_ptr<RecordingPlatform> platform_;
  std::shared_ptr<ServerEventBus> bus_;
  api::SharedRoot root_;
  std::atomic<std::size_t> event_refreshes_{0};
  mutable std::mutex events_mutex_;
  std::vector<std::string> events_;
};

// The Filters panel's action with `body` as its only words, in the regular mode.
inline std::string body_query_action(const std::string& body) {
  return nlohmann::json{{"t", "updateFilterQuery"},
                        {"c",
                         {{"query",
                           {{"subject", ""},
                            {"body", body},
                            {"senderName", ""},
                            {"recipientName", ""},
                            {"fromDeliveryTime", ""},
                            {"toDeliveryTime", ""},
                            {"incorectDeliveryTimeRange", false},
                            {"attachmentFileName", ""},
                            {"searchMode", {{"t", "regular"}}}}}}}}
      .dump();
}

}  // namespace velmor::test
