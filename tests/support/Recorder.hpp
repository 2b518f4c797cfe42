#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace varnox::test {

// What callbacks on other threads record, for the test thread to wait on:
// each change is made under one lock and wakes every wait, which ends as
// soon as its condition holds. The fields recorded are the deriving class's.
class Recorder {
 public:
  explicit Recorder(std::chrono::milliseconds patience) : patience_(patience) {}

  template <typename F>
  void record(F&& change) {
    std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
  }

  // Waits until `condition` (run under the lock) holds, at most `limit`.
  template <typename F>
  bool waitFor(F condition, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, condition);
  }
  template <typename F>
  bool waitFor(F condition) {
    return waitFor(std::move(condition), patience_);
  }

  template <typename F>
  auto read(F reader) {
    std::lock_guard lock(mutex_);
    return reader();
  }

 private:
  std::chrono::milliseconds patience_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace varnox::test
