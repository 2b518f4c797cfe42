#pragma once

#include <atomic>

#include "platform/base/MonotonicClock.hpp"

namespace varnox::test {

// Simulated monotonic time: it stands still until a test advances it, and
// sleeping through it advances it at once, so a blocking loop run against it
// goes through seconds of its rules in microseconds.
class ManualClock final : public platform::MonotonicClock {
 public:
  TimePoint now() const override { return TimePoint(Duration(ticks_.load())); }
  void sleepFor(Duration duration) override { advance(duration); }
  void advance(Duration duration) { ticks_.fetch_add(duration.count()); }

 private:
  // Far from the clock's zero, so that "the distant past" is distinct from it.
  std::atomic<Duration::rep> ticks_{std::chrono::duration_cast<Duration>(std::chrono::hours(1000)).count()};
};

}  // namespace varnox::test
