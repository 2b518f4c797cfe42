#pragma once

#include <time.h>

#include <chrono>
#include <thread>

namespace varnox::platform {

// The time source of every interval, time-out and deadline. Blocking loops
// also sleep through it, so a test clock can let simulated time pass at once.
// Only differences between its readings mean anything.
class MonotonicClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~MonotonicClock() = default;
  virtual TimePoint now() const = 0;
  virtual void sleepFor(Duration duration) = 0;

  // The steady clock, and real sleeping.
  static MonotonicClock& system();
  // The same clock as last updated by the kernel's tick (every 1 to 10 ms), at
  // a quarter of the cost of a precise read: for stamps taken on every packet
  // and compared against thresholds many ticks long.
  static MonotonicClock& coarse();
};

namespace detail {

class SteadyClock final : public MonotonicClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void sleepFor(Duration duration) override { std::this_thread::sleep_for(duration); }
};

// CLOCK_MONOTONIC_COARSE counts from the same origin as CLOCK_MONOTONIC,
// which the steady clock reads, so both give comparable time points.
class CoarseSteadyClock final : public MonotonicClock {
 public:
  TimePoint now() const override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return TimePoint(
        std::chrono::duration_cast<Duration>(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
  }
  void sleepFor(Duration duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace detail

// Handlers on the dispatch pool read these clocks while the process exits,
// so they are never destroyed.
inline MonotonicClock& MonotonicClock::system() {
  static MonotonicClock* clock = new detail::SteadyClock;
  return *clock;
}

inline MonotonicClock& MonotonicClock::coarse() {
  static MonotonicClock* clock = new detail::CoarseSteadyClock;
  return *clock;
}

}  // namespace varnox::platform
