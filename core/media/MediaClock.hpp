#pragma once

#include <chrono>
#include <functional>

#include "platform/base/CoarseClock.hpp"

namespace varnox {

// Time on the system's monotonic clock, in whole nanoseconds; only
// differences mean anything. Injected so that tests of time rules move time
// by hand instead of sleeping.
using MediaTime = std::chrono::nanoseconds;
using MediaClock = std::function<MediaTime()>;

// Per-packet stamps use the coarse clock: its tick is far finer than the
// reassembler's thresholds and it is much cheaper to read.
inline MediaTime coarseMonotonicMediaTime() { return platform::coarseMonotonicNow(); }

}  // namespace varnox
