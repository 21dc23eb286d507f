/*
 * Carries events between back-end parts as JSON text, without a thread of its own: a sender that
 * finds the bus free becomes its runner and drains the queue, while other senders only append and
 * leave. One mutex guards the listeners, the queue and the running flag. It is released while
 * listeners run, so a listener may itself emit or listen.
 */
#include "main/server_event_bus.hpp"

#include <exception>
#include <utility>

#include <spdlog/spdlog.h>

namespace velmor {

void ServerEventBus::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::make_shared<const Listener>(std::move(listener)));
}

void ServerEventBus::emit(std::string payload) {
  {
    std::lock_guard lock(mutex_);
    if (running_) {
      queue_.push_back(std::move(payload));
      return;
    }
    running_ = true;
  }
  for (;;) {
    run_listeners(payload);
    std::lock_guard lock(mutex_);
    // Testing the queue and clearing the flag under one lock loses no event: an emit on another
    // thread either queues before the test and is delivered here, or finds the bus free and runs
    // its own.
    if (queue_.empty()) {
      running_ = false;
      return;
    }
    payload = std::move(queue_.front());
    queue_.pop_front();
  }
}

void ServerEventBus::run_listeners(const std::string& payload) {
  std::vector<std::shared_ptr<const Listener>> listeners;
  {
    std::lock_guard lock(mutex_);
    // The copy fixes the set for this payload; a listener added during the run first hears the
    // next one.
    listeners = listeners_;
  }
  for (const auto& listener : listeners) {
    // A listener that throws must not leave the bus stuck in its running state.
    try {
      (*listener)(payload);
    } catch (const std::exception& e) {
      spdlog::error("Server event listener failed: {} function=\"listen_server_event\"", e.what());
    } catch (...) {
      spdlog::error("Server event listener failed. function=\"listen_server_event\"");
    }
  }
}

void send_server_event(ServerEventBus& bus, const api::ServerEvent& event) {
  if (spdlog::should_log(spdlog::level::debug))
    spdlog::debug("function=\"send_server_event\" server_event={}", api::debug_text(event));
  bus.emit(api::to_json_text(event));
}

void listen_server_event(ServerEventBus& bus, util::FixRateRefresh throttle, util::RefreshHandle platform,
                         ServerEventHandler handler) {
  bus.listen([throttle = std::move(throttle), platform = std::move(platform),
              handler = std::move(handler)](std::string_view payload) {
    auto event = api::server_event_from_json_text(payload);
    if (!event) {
      spdlog::error("Failed to parse event. function=\"listen_server_event\"");
      return;
    }
    if (spdlog::should_log(spdlog::level::info))
      spdlog::info("function=\"listen_server_event\" server_event={}", api::debug_text(*event));
    const util::RefreshCallback refresh = throttle.create_refresh(platform);
    handler(*event, refresh);
  });
}

}  // namespace velmor
