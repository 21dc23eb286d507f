/*
 * Runs tasks from one shared queue on resident and temporary threads, all waiting on one condition
 * variable. Spawning appends a task and may add a thread; each worker takes from the front and
 * runs the task unlocked. Destruction raises the stop flag, then waits on the same variable for
 * the worker count to reach zero.
 */
#include "main/task_runtime.hpp"

#include <algorithm>

namespace velmor {

TaskRuntime::TaskRuntime(std::size_t resident, std::size_t max_workers, std::chrono::milliseconds idle_timeout)
    : max_workers_(std::max<std::size_t>(1, std::max(resident, max_workers))), idle_timeout_(idle_timeout) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < std::max<std::size_t>(1, resident); ++i) {
    ++workers_;
    threads_.emplace_back([this] { worker_loop(true); });
  }
}

TaskRuntime::~TaskRuntime() {
  std::vector<std::thread> resident;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    // Temporary workers are detached: wait until every worker has left its loop.
    wake_.wait(lock, [this] { return workers_ == 0; });
    resident.swap(threads_);
  }
  for (auto& thread : resident) thread.join();
}

void TaskRuntime::start_worker_locked() {
  ++workers_;
  // Temporary workers are detached; the destructor waits for the count of workers to reach zero.
  std::thread([this] { worker_loop(false); }).detach();
}

void TaskRuntime::spawn(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(task));
  // An idle worker counts as idle until it wakes and takes the mutex, so the test is against the
  // whole queue: with 4 idle, a fourth queued task adds no thread and a fifth does.
  if (idle_ < queue_.size() && workers_ < max_workers_) start_worker_locked();
  lock.unlock();
  wake_.notify_one();
}

std::size_t TaskRuntime::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_;
}

void TaskRuntime::worker_loop(bool resident) {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    bool timed_out = false;
    if (resident) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    } else {
      timed_out = !wake_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !queue_.empty(); });
    }
    --idle_;
    if (queue_.empty() && (stopping_ || timed_out)) break;
    if (queue_.empty()) continue;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  --workers_;
  // Notified with the mutex held, so the destructor cannot pass its wait and destroy the variable
  // during this call.
  wake_.notify_all();
}

}  // namespace velmor
