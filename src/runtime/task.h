// Tasks: every command body, transfer, chunk request and helper connection runs as one.
// A task is a thread with its own stop source; the stop source is its abort handle, seen by
// libcurl's progress callback, by every cancellable wait and between file writes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zamrel {

class Task {
 public:
  Task() = default;
  // Starts fn(stop_token) on a new thread.
  template <class F>
  static Task spawn(F&& fn) {
    Task task;
    task.thread_ = std::jthread(std::forward<F>(fn));
    return task;
  }

  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;
  // Dropping a task neither aborts nor waits: an unjoined task is detached.
  ~Task() {
    if (thread_.joinable()) thread_.detach();
  }

  std::stop_source abort_handle() { return thread_.get_stop_source(); }
  void abort() { thread_.request_stop(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  void detach() {
    if (thread_.joinable()) thread_.detach();
  }
  bool joinable() const { return thread_.joinable(); }

 private:
  std::jthread thread_;
};

// Starts fn on its own thread and forgets it: for command bodies, which answer through a callback.
template <class F>
void spawn_detached(F&& fn) {
  std::thread(std::forward<F>(fn)).detach();
}

// A fixed number of threads that run the jobs handed to them, taken in the order handed (with one
// thread, one after another in that order). The threads live as long as the process, so a job may
// outlive whoever handed it over; the object is never destroyed. The threads carry `name` (at most 15
// bytes), which tools that list a process's threads show.
class JobThreads {
 public:
  JobThreads(std::size_t threads, const char* name);
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;

  void post(std::function<void()> job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
};

// Sleeps for `duration` unless `stop` is requested first. Returns false when stopped.
bool sleep_for(std::stop_token stop, std::chrono::steady_clock::duration duration);

// A one-shot flag that tasks can wait on with a stop token and a deadline.
class Signal {
 public:
  void set();
  bool is_set() const;
  // Returns true when set, false on stop or time-out.
  bool wait_for(std::stop_token stop, std::chrono::steady_clock::duration duration);
  bool wait(std::stop_token stop);

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  bool set_ = false;
};

}  // namespace zamrel
