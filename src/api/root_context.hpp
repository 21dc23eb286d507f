// What every handler of the back end receives with an action or an event: the shared root state, the
// refresh callback of this action or event, the sender of back-end events and the platform. One value, copied
// freely (each member is a shared handle), so that a handler can keep it for work it hands to other threads.
//
// Every sub-state of the root (the ingest, the inbox, the forests, the message summaries, the search engine,
// the classifier, the views and the compactor pop-up) offers the same entry points, those of its part that it has:
//   static void dispatch_web_page_action(const RootContext& context, const WebPageAction& action);
//   static void on_server_event(const RootContext& context, const ServerEvent& event);
//   nlohmann::ordered_json get_web_page_state(const Place& place) const;
// The first two take the root lock themselves, for as short a time as they can, and ignore the variants they
// do not handle; the third is pure and runs under the read lock its caller holds. A sub-state may instead
// offer get_web_page_state(place, PageStatePieces*), which hands over parts written ahead of time as pieces
// when it is given a list for them (api/page_state_text.hpp). Each reaches the root state
// only through the sub-state's place (api/place.hpp), never through api/root.hpp. root.cpp lists every
// sub-state once, with its place and its positions in the orders in which actions and events are offered.
// Work that derives state from other state runs as a stage (api/stage.hpp).
#pragma once

#include <functional>
#include <memory>

namespace velmor::api {

struct SharedRootState;  // api/root.hpp
struct RootServerState;  // api/root.hpp
struct ServerEvent;      // api/server_event.hpp
struct WebPageAction;    // api/web_page_action.hpp
class Platform;          // api/platform.hpp

// The root state and its lock, created once at start-up and shared by every command, listener and worker.
using SharedRoot = std::shared_ptr<SharedRootState>;
// Asks for one page refresh; cheap, thread-safe, callable from any thread, also under the root's write lock
// (it only queues a request). A RefreshCallback converts to it.
using RootRefresh = std::function<void()>;
// Sends one back-end event (a ServerEventSender converts to it). Never called while the root lock is held.
using RootEventSender = std::function<void(const ServerEvent&)>;

struct RootContext {
  SharedRoot root;
  RootRefresh refresh = [] {};
  RootEventSender send = [](const ServerEvent&) {};
  std::shared_ptr<Platform> platform;  // null where there is no desktop (some tests): dialogs and launching do nothing
};

}  // namespace velmor::api
