// The back-end event bus for "server_event": how back-end parts announce work to each other.
//
// Delivery: a listener runs synchronously on the thread that sends; at most one listener run is in progress
// in the whole bus; an event sent meanwhile (from inside that run or from another thread) is queued and its
// send returns at once; when the run ends, the thread that performed it delivers the queued events one after
// the other, in the order they were queued, each once, before its own send returns.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/server_event.hpp"
#include "util/timing.hpp"

namespace velmor {

class ServerEventBus {
 public:
  using Listener = std::function<void(std::string_view payload)>;

  // Adds a listener for every later event; never removed.
  void listen(Listener listener);

  // Delivers `payload` to every listener under the rules above.
  void emit(std::string payload);

 private:
  void run_listeners(const std::string& payload);

  std::mutex mutex_;
  std::vector<std::shared_ptr<const Listener>> listeners_;
  std::deque<std::string> queue_;
  bool running_ = false;
};

// Logs the event at DEBUG and emits its JSON text on the bus. Returns once the event has been handled, or at
// once when it had to be queued behind a running listener.
void send_server_event(ServerEventBus& bus, const api::ServerEvent& event);

// What the one back-end listener does with an event it read: hand it to the root state, with a refresh
// callback made for this event.
using ServerEventHandler = std::function<void(const api::ServerEvent& event, const util::RefreshCallback& refresh)>;

// Registers the back-end listener: for each event it reads the JSON text (an unreadable one is logged at ERROR
// as "Failed to parse event." and dropped, with no handler and no refresh), logs it at INFO, makes a refresh
// callback from `throttle` for `platform`, and calls `handler`.
void listen_server_event(ServerEventBus& bus, util::FixRateRefresh throttle, util::RefreshHandle platform,
                         ServerEventHandler handler);

// Sends events on one bus; cheap to copy and callable from any thread.
class ServerEventSender {
 public:
  explicit ServerEventSender(std::shared_ptr<ServerEventBus> bus) : bus_(std::move(bus)) {}
  void operator()(const api::ServerEvent& event) const { send_server_event(*bus_, event); }

 private:
  std::shared_ptr<ServerEventBus> bus_;
};

}  // namespace velmor
