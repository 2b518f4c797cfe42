#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/dispatch/MainExecutor.hpp"

namespace varnox {

// One piece of work waiting to run on the main thread.
class ScheduledWork {
 public:
  virtual ~ScheduledWork() = default;
  // Main thread. Once this returns the work never runs.
  virtual void cancel() = 0;
};

// Runs work on the main thread once a delay has passed on the monotonic
// clock. Called on the main thread.
class MainScheduler {
 public:
  virtual ~MainScheduler() = default;
  virtual std::shared_ptr<ScheduledWork> after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

// The scheduler of the running program: a timer on the dispatch pool hands
// the work to the main executor when it is due.
class DispatchMainScheduler final : public MainScheduler {
 public:
  explicit DispatchMainScheduler(platform::MainExecutor& main) : main_(main) {}
  std::shared_ptr<ScheduledWork> after(std::chrono::milliseconds delay, std::function<void()> work) override;

 private:
  platform::MainExecutor& main_;
};

}  // namespace varnox
