/*
 * Checks how server events travel over the bus, from a send, through the listener, to a handler
 * that each test supplies. A sent event reaches the bus as text, which the listener parses before
 * it calls the handler with the event and a refresh callback. The tests pin down the delivery
 * order when sends overlap, the dropping of unreadable text, the log lines, and the path of a
 * refresh to the recorded page events. Each test builds its own bus and platform, while the
 * default logger is shared by the whole process and so is swapped and put back.
 */
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "main/server_event_bus.hpp"
#include "recording_platform.hpp"

namespace velmor {
namespace {

using api::ServerEvent;

const util::Uuid kFirst = *util::Uuid::parse("00000000-0000-4000-8000-000000000001");
const util::Uuid kSecond = *util::Uuid::parse("00000000-0000-4000-8000-000000000002");

// Routes the default logger into a string for one test.
class CapturedLog {
 public:
  // The old logger is saved before the new one is installed, so the destructor can restore it.
  CapturedLog() : previous_(spdlog::default_logger()) {
    // The sink keeps a reference to stream_, so the logger must stop being the default before the
    // stream is destroyed; the destructor body runs ahead of member destruction.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    auto logger = std::make_shared<spdlog::logger>("velmor", sink);
    // Level first, then message: a test can find both with one search, such as "error Failed to
    // parse event."
    logger->set_pattern("%l %v");
    // spdlog's usual level is info, which would lose the debug line written on sending.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~CapturedLog() { spdlog::set_default_logger(previous_); }
  std::string text() const { return stream_.str(); }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::ostringstream stream_;
};

// A bus with the back-end listener registered; the handler records what it sees and may react.
struct Fixture {
  std::shared_ptr<test::RecordingPlatform> platform = std::make_shared<test::RecordingPlatform>();
  std::shared_ptr<ServerEventBus> bus = std::make_shared<ServerEventBus>();
  // Guards seen, because handlers may run on a sender's thread while the test reads.
  std::mutex mutex;
  std::vector<std::string> seen;

  void record(std::string what) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(what));
  }
  // Returns a copy, so callers compare it without holding the lock.
  std::vector<std::string> records() {
    std::lock_guard lock(mutex);
    return seen;
  }
  void listen(std::function<void(const ServerEvent&, const util::RefreshCallback&)> react) {
    auto throttle = util::FixRateRefresh::create();
    ASSERT_TRUE(throttle.has_value());
    listen_server_event(*bus, *throttle, platform, std::move(react));
  }
};

// Nested delivery would give start, FilteredUuidForestHasChanged, end; the expected order puts the
// queued event last.
TEST(ServerEventBus, EventSentByAHandlerRunsAfterTheHandlerReturns) {
  Fixture f;
  f.listen([&](const ServerEvent& event, const util::RefreshCallback&) {
    if (std::holds_alternative<ServerEvent::SearchEngineHasBeenRun>(event.value)) {
      f.record("search start");
      send_server_event(*f.bus, {ServerEvent::FilteredUuidForestHasChanged{}});
      f.record("search end");
    } else {
      f.record(debug_text(event));
    }
  });
  send_server_event(*f.bus, {ServerEvent::SearchEngineHasBeenRun{}});
  // The queued event was delivered by the sending thread before its send returned.
  EXPECT_EQ(f.records(), (std::vector<std::string>{"search start", "search end", "FilteredUuidForestHasChanged"}));
}

TEST(ServerEventBus, EventsFromOtherThreadsQueueBehindTheRunningListenerInOrder) {
  Fixture f;
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  // Has no lock: pushes come from one listener run at a time, and it is read only after the join.
  std::vector<std::thread::id> threads;
  f.listen([&](const ServerEvent& event, const util::RefreshCallback&) {
    threads.push_back(std::this_thread::get_id());
    f.record(debug_text(event));
    if (std::holds_alternative<ServerEvent::SearchEngineHasBeenRun>(event.value)) {
      started.set_value();
      released.wait();
    }
  });
  std::thread first_sender([&] { send_server_event(*f.bus, {ServerEvent::SearchEngineHasBeenRun{}}); });
  // Without this wait, a later sender could find the bus idle and run the listener itself.
  started.get_future().wait();
  // Both sends return at once although the listener is still running; joining them here proves it.
  std::thread([&] { ServerEventSender(f.bus)({ServerEvent::PstFileHasBeenRemoved{kFirst}}); }).join();
  std::thread([&] { ServerEventSender(f.bus)({ServerEvent::PstFileHasBeenRemoved{kSecond}}); }).join();
  EXPECT_EQ(f.records().size(), 1u);
  release.set_value();
  // Taken before the join, since a joined thread reports the empty id.
  const auto runner = first_sender.get_id();
  first_sender.join();

  EXPECT_EQ(f.records(), (std::vector<std::string>{"SearchEngineHasBeenRun",
                                                   "PstFileHasBeenRemoved { pst_uuid: " + kFirst.to_string() + " }",
                                                   "PstFileHasBeenRemoved { pst_uuid: " + kSecond.to_string() + " }"}));
  // Queued events run on the thread whose send was already delivering, not on the threads that
  // sent them.
  for (auto id : threads) EXPECT_EQ(id, runner);
}

TEST(ServerEventBus, UnreadableEventIsLoggedAtErrorAndDropped) {
  CapturedLog log;
  Fixture f;
  f.listen([&](const ServerEvent& event, const util::RefreshCallback&) { f.record(debug_text(event)); });
  // In turn: a variant with fields given as a bare string, an unknown variant, and a missing
  // file_path.
  for (const char* payload : {R"("PstFileHasBeenAdded")", R"({"Other":null})",
                              R"({"PstFileHasBeenAdded":{"pst_uuid":"00000000-0000-4000-8000-000000000001"}})"}) {
    f.bus->emit(payload);
  }
  EXPECT_TRUE(f.records().empty());
  const std::string text = log.text();
  std::size_t errors = 0;
  // Each search restarts one character past the last hit, so every occurrence is counted once.
  for (auto at = text.find("error Failed to parse event."); at != std::string::npos;
       at = text.find("error Failed to parse event.", at + 1))
    ++errors;
  EXPECT_EQ(errors, 3u) << text;
  EXPECT_EQ(text.find("info "), std::string::npos) << text;
  EXPECT_TRUE(f.platform->page_events().empty());
}

TEST(ServerEventBus, HandledEventIsLoggedAndItsRefreshReachesThePage) {
  CapturedLog log;
  Fixture f;
  f.listen([&](const ServerEvent&, const util::RefreshCallback& refresh) { refresh(); });
  send_server_event(*f.bus, {ServerEvent::PstFileHasBeenRemoved{kFirst}});
  const std::string removed = "PstFileHasBeenRemoved { pst_uuid: " + kFirst.to_string() + " }";
  EXPECT_NE(log.text().find("debug function=\"send_server_event\" server_event=" + removed), std::string::npos);
  EXPECT_NE(log.text().find("info function=\"listen_server_event\" server_event=" + removed), std::string::npos);

  // The refresh goes through the throttle's receiver thread; wait for it, with a generous limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (f.platform->page_events().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Stops the test if the wait timed out, because the next line indexes the first element.
  ASSERT_EQ(f.platform->page_events().size(), 1u);
  EXPECT_EQ(f.platform->page_events()[0], (test::RecordingPlatform::PageEvent{"web_page_state_has_changed", nullptr}));
}

}  // namespace
}  // namespace velmor
