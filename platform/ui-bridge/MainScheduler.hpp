#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace varnox::platform {

// Work waiting for its time on the main thread.
class ScheduledWork {
 public:
  virtual ~ScheduledWork() = default;
  // After this the work never runs; cancelling work that ran does nothing.
  virtual void cancel() = 0;
};

// Delayed work on the main thread: the sleeps of the windows' timed steps
// (a poll, an auto-hide), each cancellable by whoever started it.
class MainScheduler {
 public:
  virtual ~MainScheduler() = default;
  // Runs `work` on the main thread once `delay` has passed on a monotonic
  // clock, unless cancelled before. Dropping the handle does not cancel it.
  virtual std::shared_ptr<ScheduledWork> after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

}  // namespace varnox::platform
