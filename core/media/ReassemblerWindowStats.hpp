#pragma once

#include <cstdint>

namespace varnox {

// The reassembler's counts since they were last taken; the viewer turns them
// into its feedback record every half second.
struct ReassemblerWindowStats {
  std::int64_t completedFrames = 0;  // completed and returned
  std::int64_t droppedFrames = 0;    // given up: evicted, flushed, or never seen inside a gap
  std::int64_t fecRecovered = 0;     // fragments rebuilt from parity
  std::int64_t fragsReceived = 0;    // new fragments stored (not duplicates, not parity)
  std::int64_t fragsMissing = 0;     // rebuilt fragments and those still missing from given-up frames
  std::uint64_t rxBytes = 0;         // bytes of the new fragments stored, headers excluded

  bool operator==(const ReassemblerWindowStats&) const = default;
};

}  // namespace varnox
