#pragma once

#include <cstdint>
#include <deque>

#include "core/media/NetFeedbackPacket.hpp"
#include "core/media/ReassemblerWindowStats.hpp"

namespace varnox {

// What the viewer tells the host every half second, computed without a clock
// from the reassembler's counts of the half second and the round-trip samples.
namespace FeedbackReport {

// The reassembler's half of the report, taken on the UDP queue.
struct Window {
  std::uint16_t lossPermille = 0;  // missing fragments per 1000 of the window, at most 1000
  std::uint16_t decodeFpsX10 = 0;  // completed frames × 20 (the window is half a second)
  std::uint32_t rxKbps = 0;        // received fragment bytes × 16 / 1000
  // The window's own counts; the record clamps them to 65,535, the
  // session's totals add them whole.
  std::int64_t droppedFrames = 0;
  std::int64_t fecRecovered = 0;

  bool operator==(const Window&) const = default;
};

Window summarize(const ReassemblerWindowStats& stats);

// The record: the round-trip times × 10 (the smallest sample, or the latest
// time when there is none), clamped to 16 bits and truncated; flags say
// whether the viewer asked for a fixed bitrate.
NetFeedbackPacket packet(const Window& window, double rttMs, const std::deque<double>& rttWindowMs,
                         bool autoBitrateOff);

}  // namespace FeedbackReport
}  // namespace varnox
