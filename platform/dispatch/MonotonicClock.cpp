/*
 * Implements the clock interface with the standard steady clock and real thread sleeps, as one
 * process-wide instance created on first use.
 */
#include "platform/dispatch/MonotonicClock.hpp"

#include <thread>

namespace varnox::platform {
namespace {

class SteadyClock final : public MonotonicClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void sleepFor(Duration duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

MonotonicClock& MonotonicClock::system() {
  static SteadyClock clock;
  return clock;
}

}  // namespace varnox::platform
