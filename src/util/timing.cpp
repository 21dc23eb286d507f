/*
 * Carries refresh requests from callbacks to a throttle that spaces out the emissions. A callback
 * puts its handle into a locked queue, a detached receiver thread passes it to the throttle, and a
 * detached ticker thread later emits what is still owed. Both threads co-own the queue and the
 * throttle, so they may outlive the front objects. Shutdown runs in order: the last sender closes
 * the queue, the receiver drains it and marks itself done, then the ticker leaves.
 */
#include "util/timing.hpp"

#include <condition_variable>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

namespace velmor::util {

namespace detail {

struct RefreshChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<RefreshHandle> items;
  bool closed = false;
  bool receiver_done = false;  // closed, drained, and the receiver has ended

  void send(RefreshHandle handle) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      items.push_back(std::move(handle));
    }
    ready.notify_one();
  }

  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    ready.notify_all();
  }

  void mark_receiver_done() {
    std::lock_guard lock(mutex);
    receiver_done = true;
  }

  bool is_receiver_done() {
    std::lock_guard lock(mutex);
    return receiver_done;
  }

  // The next item, or none once the channel is closed and drained.
  std::optional<RefreshHandle> receive() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [this] { return !items.empty() || closed; });
    // Empty here means closed, since the wait ends only on an item or a close. With two handles
    // queued at the close, the next two calls return them and the third returns none.
    if (items.empty()) return std::nullopt;
    RefreshHandle handle = std::move(items.front());
    items.pop_front();
    return handle;
  }
};

struct RefreshSender {
  std::shared_ptr<RefreshChannel> channel;
  explicit RefreshSender(std::shared_ptr<RefreshChannel> c) : channel(std::move(c)) {}
  RefreshSender(const RefreshSender&) = delete;
  RefreshSender& operator=(const RefreshSender&) = delete;
  // Callbacks and the front object share one sender through a shared_ptr, so this runs once, when
  // the last of them lets go.
  ~RefreshSender() { channel->close(); }
};

}  // namespace detail

namespace {

void emit(const RefreshHandle& handle) {
  if (!handle) return;
  try {
    handle->emit_to_page(kWebPageStateHasChanged, nlohmann::json(nullptr));
  } catch (...) {
    // A failed emission is dropped; the state moves on as if it had gone out.
  }
}

}  // namespace

void RefreshThrottle::on_request(RefreshHandle handle) {
  std::lock_guard lock(mutex_);
  if (!state_.in_window) {
    emit(handle);
    state_.in_window = true;
  } else if (!state_.pending) {
    state_.pending = true;
    state_.stored_handle = std::move(handle);
  }
}

// Take requests at 0, 5 and 10 ms from idle with no tick between: the first is emitted at once,
// the second stored, the third dropped. The next tick emits with the second's handle and leaves
// the window open; a tick after that with nothing pending closes it.
void RefreshThrottle::on_tick() {
  std::lock_guard lock(mutex_);
  if (!state_.in_window) return;
  if (state_.pending) {
    emit(state_.stored_handle);
    state_.pending = false;
  } else {
    state_.in_window = false;
  }
}

RefreshThrottleState RefreshThrottle::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

RefreshCallback::RefreshCallback(std::shared_ptr<detail::RefreshSender> sender, RefreshHandle handle)
    : sender_(std::move(sender)), handle_(std::move(handle)) {}

void RefreshCallback::operator()() const { sender_->channel->send(handle_); }

FixRateRefresh::FixRateRefresh(std::shared_ptr<detail::RefreshSender> sender,
                               std::shared_ptr<RefreshThrottle> throttle)
    : sender_(std::move(sender)), throttle_(std::move(throttle)) {}

std::expected<FixRateRefresh, std::string> FixRateRefresh::create() {
  auto channel = std::make_shared<detail::RefreshChannel>();
  auto throttle = std::make_shared<RefreshThrottle>();
  // Made before the threads, so that a failed start closes the channel and ends a receiver already running.
  auto sender = std::make_shared<detail::RefreshSender>(channel);
  try {
    // Neither lambda captures the sender: a thread holding it would keep the channel open, and the
    // receiver would wait forever.
    std::thread([channel, throttle] {
      while (auto handle = channel->receive()) throttle->on_request(std::move(*handle));
      channel->mark_receiver_done();
    }).detach();
    std::thread([channel, throttle] {
      for (;;) {
        std::this_thread::sleep_for(kRefreshTick);
        throttle->on_tick();
        // The receiver is tested first: once it is done it makes no more on_request calls, so an
        // idle state read afterwards is final.
        if (channel->is_receiver_done() && !throttle->state().in_window) return;
      }
    }).detach();
  } catch (const std::system_error&) {
    return std::unexpected(std::string("failed to spawn thread"));
  }
  return FixRateRefresh(std::move(sender), std::move(throttle));
}

RefreshCallback FixRateRefresh::create_refresh(RefreshHandle handle) const {
  return RefreshCallback(sender_, std::move(handle));
}

}  // namespace velmor::util
