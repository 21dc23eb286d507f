// The page-refresh throttle. Back-end code asks for a page refresh by calling a RefreshCallback whenever it
// changed something the page shows; FixRateRefresh turns those requests into "web_page_state_has_changed"
// events: the first request after a quiet period is emitted at once, later ones are merged so that at most one
// emission goes out per 33 ms tick, and the throttle falls back to idle after one tick without requests.
//
// Two threads share one RefreshThrottle: a receiver that takes requests from an unbounded channel, and a
// ticker that sleeps 33 ms between passes. Both emit while holding the throttle's lock.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/page_event_sink.hpp"

namespace velmor::util {

// The handle through which a refresh is emitted to the page.
using RefreshHandle = std::shared_ptr<PageEventSink>;

inline constexpr std::string_view kWebPageStateHasChanged = "web_page_state_has_changed";
inline constexpr std::chrono::nanoseconds kRefreshTick{33'000'000};

//   state   in_window pending   on a request                    on a tick
//   Idle    false     false     emit with its handle -> Open     -> Idle
//   Open    true      false     store its handle -> Owed         -> Idle
//   Owed    true      true      merge -> Owed                    emit with the stored handle -> Open
struct RefreshThrottleState {
  RefreshHandle stored_handle;  // the handle of the request that made the throttle Owed; null when none
  bool in_window = false;       // an emission went out and no quiet tick has been seen since
  bool pending = false;         // a request arrived in the window and is not emitted yet
};

// The state machine behind its mutex. The receiver thread calls on_request, the ticker thread on_tick; tests
// call them directly, step by step, without real time.
class RefreshThrottle {
 public:
  void on_request(RefreshHandle handle);
  void on_tick();
  RefreshThrottleState state() const;

 private:
  mutable std::mutex mutex_;
  RefreshThrottleState state_;
};

namespace detail {
struct RefreshChannel;
// The sending end of the channel; the channel closes when the last one is released.
struct RefreshSender;
}  // namespace detail

// Asks for one page refresh. Copies share the same channel; calling never blocks and never fails visibly.
class RefreshCallback {
 public:
  void operator()() const;

 private:
  friend class FixRateRefresh;
  RefreshCallback(std::shared_ptr<detail::RefreshSender> sender, RefreshHandle handle);

  std::shared_ptr<detail::RefreshSender> sender_;
  RefreshHandle handle_;
};

// One per process, made at start-up. Copies share the same channel and threads. When every copy and every
// RefreshCallback is gone the channel closes, the receiver ends, and the ticker ends once it is idle.
class FixRateRefresh {
 public:
  // Starts the receiver and the ticker. Fails with "failed to spawn thread" when a thread cannot start.
  static std::expected<FixRateRefresh, std::string> create();

  // A new callback that emits through `handle`.
  RefreshCallback create_refresh(RefreshHandle handle) const;

  // The shared state, for inspection.
  const RefreshThrottle& throttle() const { return *throttle_; }

 private:
  FixRateRefresh(std::shared_ptr<detail::RefreshSender> sender, std::shared_ptr<RefreshThrottle> throttle);

  std::shared_ptr<detail::RefreshSender> sender_;
  std::shared_ptr<RefreshThrottle> throttle_;
};

}  // namespace velmor::util
