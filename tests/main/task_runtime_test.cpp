#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

#include "main/task_runtime.hpp"

namespace velmor {
namespace {

using namespace std::chrono_literals;

TEST(TaskRuntime, BlockedTasksDoNotHoldBackNewOnes) {
  // What the tasks use is declared before the runtime, so that the runtime's workers are gone before it is.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch blocked(5);
  std::promise<void> ran;
  TaskRuntime runtime(2, 16, 200ms);
  for (int i = 0; i < 5; ++i)
    runtime.spawn([&blocked, released] {
      blocked.count_down();
      released.wait();
    });
  blocked.wait();  // five tasks hold five workers, more than the two resident ones
  runtime.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  release.set_value();
}

TEST(TaskRuntime, BeyondTheMaximumTasksWaitTheirTurnAndAllRun) {
  std::atomic<int> done = 0;
  {
    TaskRuntime runtime(1, 3, 50ms);
    for (int i = 0; i < 50; ++i) runtime.spawn([&] { ++done; });
    EXPECT_LE(runtime.worker_count(), 3u);
  }  // the destructor runs what is queued
  EXPECT_EQ(done.load(), 50);
}

TEST(TaskRuntime, TemporaryWorkersLeaveWhenIdle) {
  std::latch started(4);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TaskRuntime runtime(1, 8, 20ms);
  for (int i = 0; i < 4; ++i)
    runtime.spawn([&started, released] {
      started.count_down();
      released.wait();
    });
  started.wait();
  EXPECT_GE(runtime.worker_count(), 4u);
  release.set_value();
  for (int i = 0; i < 200 && runtime.worker_count() > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runtime.worker_count(), 1u);
}

}  // namespace
}  // namespace velmor
