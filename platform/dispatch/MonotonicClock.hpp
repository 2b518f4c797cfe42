#pragma once

#include <chrono>

namespace varnox::platform {

// The time source of every interval, time-out and deadline. Blocking loops
// also sleep through it, so a test clock can let simulated time pass at once.
class MonotonicClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~MonotonicClock() = default;
  virtual TimePoint now() const = 0;
  virtual void sleepFor(Duration duration) = 0;

  // The steady clock, and real sleeping.
  static MonotonicClock& system();
};

}  // namespace varnox::platform
