#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/dispatch/DispatchQueue.hpp"

namespace varnox::platform {

// A timer whose handler runs on a queue: first `firstDelay` after
// construction, then every `interval` (a zero interval fires once). Deadlines
// follow each other by exactly `interval` on the monotonic clock, so the
// timer does not drift; after a stall it resumes from now instead of firing a
// burst of late runs.
class DispatchTimer {
 public:
  using Duration = DispatchQueue::Duration;

  DispatchTimer(const DispatchQueue& queue, Duration firstDelay, Duration interval, std::function<void()> handler);
  ~DispatchTimer();
  DispatchTimer(const DispatchTimer&) = delete;
  DispatchTimer& operator=(const DispatchTimer&) = delete;

  // Any thread, any number of times. Once cancel returns on the timer's own
  // queue, the handler never runs again, even if its deadline had already
  // passed and the run was queued. Called from another thread, a run that
  // has already begun finishes; none starts afterwards.
  void cancel();
  bool cancelled() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace varnox::platform
