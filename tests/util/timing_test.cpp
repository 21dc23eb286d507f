#include "util/timing.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "recording_platform.hpp"

namespace velmor::util {
namespace {

using test::RecordingPlatform;

// Drives the throttle's state machine with a script: 'r' is a request, 't' a tick. After each step the
// emissions so far and the state (I idle, O open, W owed) must match.
TEST(RefreshThrottle, FollowsItsStateTable) {
  struct Case {
    const char* name;
    std::string steps;
    std::string states;     // after each step
    std::string emissions;  // total after each step, one digit per step
  };
  const Case cases[] = {
      {"no request: ticks emit nothing", "ttt", "III", "000"},
      {"isolated request: at once, window closes at the next tick", "rtt", "OII", "111"},
      {"two requests: one at once, one at the next tick, closed at the tick after", "rrttt", "OWOII", "11222"},
      {"many requests in one interval merge into one emission", "rrrrrrrrrrrtt", "OWWWWWWWWWWOI",
       "1111111111122"},
      {"steady stream: one emission per tick, one after the last request", "rrtrtrtt", "OWOWOWOI", "11223344"},
      {"after a quiet tick the next request is emitted at once again", "rtr", "OIO", "112"},
  };
  for (const auto& c : cases) {
    auto platform = std::make_shared<RecordingPlatform>();
    RefreshThrottle throttle;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      if (c.steps[i] == 'r')
        throttle.on_request(platform);
      else
        throttle.on_tick();
      const auto state = throttle.state();
      const char shown = !state.in_window ? 'I' : state.pending ? 'W' : 'O';
      EXPECT_EQ(shown, c.states[i]) << c.name << ", step " << i;
      EXPECT_EQ(platform->page_event_count("web_page_state_has_changed"),
                static_cast<std::size_t>(c.emissions[i] - '0'))
          << c.name << ", step " << i;
    }
    for (const auto& e : platform->page_events()) EXPECT_TRUE(e.payload.is_null()) << c.name;
  }
}

TEST(RefreshThrottle, OwedEmissionUsesTheHandleOfTheRequestThatMadeItOwed) {
  auto first = std::make_shared<RecordingPlatform>();
  auto second = std::make_shared<RecordingPlatform>();
  auto third = std::make_shared<RecordingPlatform>();
  RefreshThrottle throttle;
  throttle.on_request(first);   // emitted at once through `first`
  throttle.on_request(second);  // stored
  throttle.on_request(third);   // merged, dropped
  throttle.on_tick();
  EXPECT_EQ(first->page_events().size(), 1u);
  EXPECT_EQ(second->page_events().size(), 1u);
  EXPECT_EQ(third->page_events().size(), 0u);
}

// The real threads, with bounds that no scheduling can break: a descheduled thread only makes the run longer,
// and the bound on emissions grows with the time the run took. The state machine itself is covered above.
TEST(FixRateRefresh, BurstOfRequestsGivesAtMostOneEmissionPerTickAndEndsIdle) {
  using std::chrono::steady_clock;
  auto platform = std::make_shared<RecordingPlatform>();
  auto throttle = FixRateRefresh::create();
  ASSERT_TRUE(throttle.has_value()) << throttle.error();
  const RefreshCallback refresh = throttle->create_refresh(platform);
  const auto start = steady_clock::now();
  for (int i = 0; i < 1000; ++i) refresh();

  // Bounded wait until something was emitted and the throttle is idle again.
  const auto deadline = start + std::chrono::seconds(60);
  bool idle = false;
  while (!(idle = !platform->page_events().empty() && !throttle->throttle().state().in_window) &&
         steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto emitted = platform->page_event_count("web_page_state_has_changed");
  const auto elapsed = steady_clock::now() - start;
  EXPECT_TRUE(idle) << "the throttle did not fall back to idle";
  EXPECT_GE(emitted, 1u);
  // After the first emission, each further one needs a tick in between (the one that emits what is owed, or
  // the one that makes the throttle idle again), and the ticker sleeps 33 ms between passes, so in `elapsed`
  // at most elapsed / 33 ms + 1 ticks ran. A throttle that emitted each request would give 1000.
  const auto ticks = static_cast<std::size_t>(elapsed / std::chrono::milliseconds(33)) + 1;
  EXPECT_LE(emitted, 1 + ticks) << "in " << std::chrono::duration<double>(elapsed).count() << " s";
}

}  // namespace
}  // namespace velmor::util
