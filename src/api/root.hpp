// The root page state: the one object that holds everything the back end knows about the page and the
// loaded PST files, shared behind one reader-writer lock. The shell calls it from its two page commands and
// from the back-end event listener; tests drive it headless the same way.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace velmor::api {

class Platform;         // src/api/platform.hpp: dialogs, opening files and folders, events to the page
struct ServerEvent;     // src/api/server_event.hpp: the back-end event bus's events
struct WebPageAction;   // src/api/web_page_action.hpp: one user input read from the page
struct RootServerState; // the state itself, with every sub-state

// The root state and its lock, created once at start-up and shared by every command, listener and worker.
struct SharedRootState;
using SharedRoot = std::shared_ptr<SharedRootState>;

// Asks for one page refresh; cheap, thread-safe, callable from any thread (a RefreshCallback converts to it).
using RootRefresh = std::function<void()>;
// Sends one back-end event (a ServerEventSender converts to it).
using RootEventSender = std::function<void(const ServerEvent&)>;

// Builds the initial state (reads the persisted language) and wraps it with its lock.
SharedRoot make_shared_root();

// The whole page state as the page receives it (RootWebPageState), built under the read lock.
nlohmann::ordered_json get_web_page_state(const SharedRoot& root);

// Reads the argument object {"action": ...} of the page command dispatch_web_page_action.
// On failure the text says why; nothing must be dispatched then.
std::expected<WebPageAction, std::string> read_action_argument(const nlohmann::json& argument);

// The debug text of an action, as written into log records.
std::string debug_text(const WebPageAction& action);

// Performs the root's part of an action, then offers it to every sub-state in their fixed order.
// Takes the lock itself; may block on a native dialog or on PST loading. Never fails towards the caller.
void dispatch_web_page_action(const SharedRoot& root, const WebPageAction& action, RootRefresh refresh,
                              RootEventSender sender, std::shared_ptr<Platform> platform);

// Offers a back-end event to every sub-state in their fixed order, then reacts itself.
void on_server_event(const SharedRoot& root, const ServerEvent& event, RootRefresh refresh,
                     std::shared_ptr<Platform> platform);

}  // namespace velmor::api
