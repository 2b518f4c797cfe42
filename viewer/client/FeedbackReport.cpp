/*
 * Condenses half a second of raw receive counts and round-trip samples into the narrow integers of
 * the feedback record. Control takes two steps: summarize reduces the reassembler's counts to a
 * Window, and packet later joins that Window with the round-trip times. Both are pure functions
 * without shared state. Out-of-range values saturate at the limits of their field instead of
 * wrapping.
 */
#include "viewer/client/FeedbackReport.hpp"

#include <algorithm>
#include <limits>

namespace varnox::FeedbackReport {
namespace {

// For a 16-bit T, -5 gives 0 and 70000 gives 65535. The maximum of T must itself fit in a signed
// 64-bit integer.
template <typename T>
T atMost(std::int64_t value) {
  return static_cast<T>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<T>::max()));
}

// Milliseconds × 10, truncated toward zero, within 16 bits.
std::uint16_t tenths(double ms) {
  const double scaled = ms * 10;
  // Written as a negation so that NaN also ends here; converting it to an integer would be
  // undefined.
  if (!(scaled > 0)) return 0;
  if (scaled >= 65535) return 65535;
  return static_cast<std::uint16_t>(scaled);
}

}  // namespace

Window summarize(const ReassemblerWindowStats& stats) {
  Window window;
  const std::int64_t received = std::max<std::int64_t>(stats.fragsReceived, 0);
  const std::int64_t missing = std::max<std::int64_t>(stats.fragsMissing, 0);
  const std::int64_t total = received + missing;
  // An empty window reports no loss rather than dividing by zero. With 3 missing and 197 received,
  // 3000 / 200 gives 15.
  window.lossPermille =
      total == 0 ? 0 : static_cast<std::uint16_t>(std::min<std::int64_t>(missing * 1000 / total, 1000));
  // Capping the frames before the multiplication keeps it from overflowing; 30 frames give 600,
  // which is 60.0 per second.
  window.decodeFpsX10 = atMost<std::uint16_t>(std::min<std::int64_t>(stats.completedFrames, 65535) * 20);
  // rxBytes × 16 / 1000, computed in parts so that no count can wrap.
  const std::uint64_t kbits = stats.rxBytes / 1000 * 16 + stats.rxBytes % 1000 * 16 / 1000;
  window.rxKbps = static_cast<std::uint32_t>(std::min<std::uint64_t>(kbits, std::numeric_limits<std::uint32_t>::max()));
  window.droppedFrames = std::max<std::int64_t>(stats.droppedFrames, 0);
  window.fecRecovered = std::max<std::int64_t>(stats.fecRecovered, 0);
  return window;
}

NetFeedbackPacket packet(const Window& window, double rttMs, const std::deque<double>& rttWindowMs,
                         bool autoBitrateOff) {
  NetFeedbackPacket record;
  record.rttMsX10 = tenths(rttMs);
  // On an empty deque min_element returns the end iterator, which must not be dereferenced.
  const double minRtt = rttWindowMs.empty() ? rttMs : *std::min_element(rttWindowMs.begin(), rttWindowMs.end());
  record.minRttMsX10 = tenths(minRtt);
  record.lossPermille = window.lossPermille;
  record.fecRecovered = atMost<std::uint16_t>(window.fecRecovered);
  record.droppedFrames = atMost<std::uint16_t>(window.droppedFrames);
  record.decodeFpsX10 = window.decodeFpsX10;
  record.rxKbps = window.rxKbps;
  record.flags = autoBitrateOff ? NetFeedbackPacket::flagAutoBitrateOff : 0;
  return record;
}

}  // namespace varnox::FeedbackReport
