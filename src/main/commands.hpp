// The page's two commands, get_web_page_state and dispatch_web_page_action, and the single command handler
// that the shell hands every page call to. Each command runs as a detached task on the asynchronous runtime;
// the handler itself never waits.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/root.hpp"
#include "shell/page_call.hpp"

namespace velmor {

using shell::PageCall;

// What the commands reach through the application handle: cheap to copy, shared by every task.
struct AppHandle {
  std::shared_ptr<api::Platform> platform;
  api::SharedRoot root;
  // A new RefreshCallback for one action (the refresh throttle's create_refresh with this handle).
  std::function<api::RootRefresh()> make_refresh;
  // Sends one back-end event over the event bus.
  std::function<void(const api::ServerEvent&)> send_server_event;
  // Starts a detached task on the asynchronous runtime.
  std::function<void(std::function<void()>)> spawn;
};

// Handles the call when its name is exactly one of the two commands: starts the command as a detached task
// (which consumes `call`) and returns true. Any other name leaves `call` untouched and returns false. A task
// whose command throws logs the failure at ERROR and answers the page with an error; the process goes on.
bool command_handler(const AppHandle& app, PageCall& call);

// The command bodies, run by the tasks that command_handler starts. Exposed for tests.
// Returns the page state as compact JSON text; text that is not UTF-8 is written with U+FFFD in its place.
// An argument with "heldPieces" (the decimal keys of the parts written ahead of time that the caller keeps)
// gets the text for such a holder (api::dump_page_state_for_holder); an argument whose "heldPieces" is not a
// list of such keys is refused and nothing is read.
std::expected<std::string, std::string> get_web_page_state_command(const AppHandle& app,
                                                                   const nlohmann::json& argument);
// Reads the argument; on failure returns the invalid-argument error and runs nothing. Answers JSON null.
std::expected<std::string, std::string> dispatch_web_page_action_command(const AppHandle& app,
                                                                         const nlohmann::json& argument);

}  // namespace velmor
