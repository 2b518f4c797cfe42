#pragma once

#include <time.h>

#include <chrono>

namespace varnox::platform {

// The monotonic clock as last updated by the kernel's tick (every 1 to 10 ms),
// at a quarter of the cost of a precise read: for stamps taken on every packet
// and compared against thresholds many ticks long.
inline std::chrono::nanoseconds coarseMonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace varnox::platform
