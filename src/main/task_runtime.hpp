// The asynchronous runtime on which the page commands run: a pool of worker threads that grows while every
// worker is busy, so a command that blocks (a file dialog, PST loading, an export) never holds back the others.
// Workers above the resident count leave after a while without work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmor {

class TaskRuntime {
 public:
  // `resident` workers stay for the whole life of the runtime; at most `max_workers` run at once, beyond which
  // tasks wait in order for a free worker.
  explicit TaskRuntime(std::size_t resident = 4, std::size_t max_workers = 64,
                       std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;
  // Runs the tasks already queued, then joins every worker.
  ~TaskRuntime();

  // Starts a detached task; never waits for it.
  void spawn(std::function<void()> task);

  std::size_t worker_count() const;

 private:
  void start_worker_locked();
  void worker_loop(bool resident);

  const std::size_t max_workers_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace velmor
