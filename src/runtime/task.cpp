// Cancellable waits for tasks.
#include "runtime/task.h"

#include <pthread.h>

namespace zamrel {

// The detached threads use `this` and the `name` pointer uncopied, so the object must never be
// destroyed and `name` must outlive thread start-up.
JobThreads::JobThreads(std::size_t threads, const char* name) {
  for (std::size_t n = 0; n < threads; ++n)
    std::thread([this, name] {
      pthread_setname_np(pthread_self(), name);
      run();
    }).detach();
}

void JobThreads::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void JobThreads::run() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      // The condition also covers spurious wake-ups and jobs posted before this thread began
      // waiting.
      ready_.wait(lock, [&] { return !jobs_.empty(); });
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs unlocked, so other threads can take jobs and a job may itself post. An exception
    // leaving a job would end the process.
    job();
  }
}

bool sleep_for(std::stop_token stop, std::chrono::steady_clock::duration duration) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // The condition is never true, so wait_for returns false for time-out and stop alike; the token
  // tells them apart.
  return !cv.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

void Signal::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

bool Signal::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool Signal::wait_for(std::stop_token stop, std::chrono::steady_clock::duration duration) {
  std::unique_lock lock(mutex_);
  // Returns the flag itself, so a signal already set wins even when stop was requested too.
  return cv_.wait_for(lock, stop, duration, [this] { return set_; });
}

bool Signal::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  return cv_.wait(lock, stop, [this] { return set_; });
}

}  // namespace zamrel
