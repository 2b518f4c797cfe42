/*
 * Adapts a session's bitrate, frame rate and parity group size to the viewer's reports, much as
 * TCP uses its slow-start threshold: growth is fast below ssthreshKbps and slow above it, while
 * loss, delay and key-frame requests cut the bitrate and set the threshold anew. configure sets
 * the caps and the starting point, onFeedback then works through the reports, and
 * effectiveVideoBitrateKbps derives the encoder's share. cleanWindows ties the decisions together:
 * cuts reset it, and bitrate growth, frame rate raises and the end of congestion wait for it to
 * build up.
 */
#include "host/server/AbrState.hpp"

#include <algorithm>
#include <cstdint>

namespace varnox {
namespace {

constexpr int minBitrate = 300;
constexpr int maxBitrate = 100000;

// value × numerator / denominator, truncated, in 64 bits.
int scaled(std::int64_t value, std::int64_t numerator, std::int64_t denominator) {
  return static_cast<int>(value * numerator / denominator);
}

}  // namespace

// A LAN session starts with two clean windows, so its first clean report may already raise the
// bitrate; the other tiers need two such reports.
AbrState::AbrState(std::string_view transportTier)
    : isLan(transportTier == "lan"),
      isRelay(transportTier == "relay"),
      fecGroupSize(isLan ? 0 : 12),
      cleanWindows(isLan ? 2 : 0) {}

void AbrState::configure(int bitrate, int fps, bool automatic) {
  const bool before = configuredOnce;
  configuredOnce = true;
  userMaxBitrateKbps = std::clamp(bitrate, minBitrate, maxBitrate);
  userMaxFps = std::clamp(fps, 15, 120);
  autoBitrate = automatic;
  // Undoes earlier cuts of the threshold up to the new cap, so growth is at the fast rate until
  // the next cut.
  ssthreshKbps = std::max(ssthreshKbps, userMaxBitrateKbps);
  hostFpsCap = userMaxFps;
  if (!automatic) {
    currentBitrateKbps = userMaxBitrateKbps;
    currentFps = userMaxFps;
    fecGroupSize = isLan ? 0 : 8;
  } else if (before) {
    // A later configure in automatic mode only brings the current values under the new caps;
    // climbing towards a raised cap is left to onFeedback.
    currentBitrateKbps = std::min(userMaxBitrateKbps, currentBitrateKbps);
    currentFps = std::min(userMaxFps, currentFps);
  } else {
    currentBitrateKbps = isLan ? userMaxBitrateKbps : std::min(userMaxBitrateKbps, isRelay ? 20000 : 45000);
    currentFps = userMaxFps;
    fecGroupSize = isLan ? 0 : 12;
  }
}

bool AbrState::onIdrRequested() {
  if (!autoBitrate) return false;
  const int before = currentBitrateKbps;
  cleanWindows = 0;
  congested = true;
  const int r = scaled(currentBitrateKbps, 85, 100);
  // At 10000 with a threshold of 100000, r is 8500 and both values become 8500. At the floor of
  // 300, r is 255, the bitrate stays at 300 and the result is false.
  ssthreshKbps = std::max(std::min(ssthreshKbps, r), minBitrate);
  currentBitrateKbps = std::max(r, minBitrate);
  return currentBitrateKbps != before;
}

int AbrState::effectiveVideoBitrateKbps() const {
  if (fecGroupSize == 0 && currentBitrateKbps >= 20000) return currentBitrateKbps;
  const int reserve = currentBitrateKbps > 1200 ? 96 : 0;
  // Example: 10000 with groups of 12 leaves 9904 after the reserve, and 9904 × 12 / 13 gives 9142.
  const std::int64_t base = std::max(currentBitrateKbps - reserve, minBitrate);
  // base / (1 + 1/g) = base × g / (g + 1).
  const std::int64_t result = fecGroupSize >= 2 ? base * fecGroupSize / (fecGroupSize + 1) : base;
  return static_cast<int>(std::clamp<std::int64_t>(result, minBitrate, maxBitrate));
}

void AbrState::severeCut(const NetFeedbackPacket& report, int c) {
  cleanWindows = 0;
  congested = true;
  ssthreshKbps = std::max(scaled(c, 78, 100), minBitrate);
  int target = scaled(c, 62, 100);
  // The rate that really arrived can cut deeper than 62 %: at 10000 with 5000 received, the target
  // is the smaller of 6200 and 4250.
  if (report.rxKbps >= 251) target = std::min<std::int64_t>(target, std::int64_t{report.rxKbps} * 85 / 100);
  currentBitrateKbps = std::max(target, minBitrate);
}

AbrState::Change AbrState::onFeedback(const NetFeedbackPacket& report, double encodeMs) {
  const int c = currentBitrateKbps;
  const int f = currentFps;
  if (!autoBitrate) {
    currentBitrateKbps = userMaxBitrateKbps;
    currentFps = userMaxFps;
    fecGroupSize = isLan ? 0 : 8;
    congested = false;
    return {currentBitrateKbps != c, currentFps != f};
  }

  const double frameMs = 1000.0 / std::max(f, 15);
  // At 60 fps a frame has 16.7 ms. Encoding above about 19.2 ms lowers the cap, from 120 to 60,
  // then 30, then by 5 down to 15; below about 10.8 ms it climbs by 15, once four clean windows
  // have passed.
  if (encodeMs > 1.15 * frameMs) {
    if (hostFpsCap >= 61) {
      hostFpsCap = 60;
    } else if (hostFpsCap >= 31) {
      hostFpsCap = 30;
    } else {
      hostFpsCap = std::max(hostFpsCap - 5, 15);
    }
  } else if (encodeMs < 0.65 * frameMs && cleanWindows >= 4 && hostFpsCap < userMaxFps) {
    hostFpsCap = std::min(hostFpsCap + 15, userMaxFps);
  }

  const int loss = report.lossPermille;
  const int dropped = report.droppedFrames;
  // With this flag set the bitrate stays as it is, even under heavy loss; parity and frame rate
  // below still follow the report.
  const bool hold = (report.flags & NetFeedbackPacket::flagAutoBitrateOff) != 0;
  const int delayX10 = std::max(static_cast<int>(report.rttMsX10) - static_cast<int>(report.minRttMsX10), 0);
  const bool lossy = dropped != 0 || loss >= 12;
  if (loss >= 45) {
    if (!hold) severeCut(report, c);
  } else if (hold) {
    if (delayX10 < 350 && !lossy) {
      ++cleanWindows;
      if (cleanWindows >= 2) congested = false;
    }
  } else if (dropped >= 3) {
    severeCut(report, c);
  } else if (delayX10 >= 800) {
    cleanWindows = 0;
    congested = true;
    ssthreshKbps = std::max(scaled(c, 82, 100), minBitrate);
    currentBitrateKbps = std::max(scaled(c, 75, 100), minBitrate);
  } else if (lossy || delayX10 >= 350) {
    cleanWindows = 0;
    congested = true;
    ssthreshKbps = std::max(scaled(c, 88, 100), minBitrate);
    currentBitrateKbps = std::max(lossy ? scaled(c, 82, 100) : scaled(c, 88, 100), minBitrate);
  } else {
    ++cleanWindows;
    if (cleanWindows >= 2) {
      congested = false;
      int step;
      int grown;
      if (c < ssthreshKbps) {
        if (isLan) {
          step = c < 2000 ? 500 : std::min(c / 4, 4000);
          grown = scaled(c, 125, 100);
        } else {
          step = c < 720 ? 120 : std::min(c / 6, 1200);
          grown = scaled(c, 115, 100);
        }
      } else if (isLan) {
        step = 1000;
        grown = scaled(c, 112, 100);
      } else {
        step = 80;
        grown = scaled(c, 106, 100);
      }
      // Off the LAN, at 6000 and below the threshold, 115 % gives 6900 and the step of 1000 gives
      // 7000, so 7000 is taken if the cap allows it.
      currentBitrateKbps = std::min(std::max(grown, c + step), userMaxBitrateKbps);
      if (cleanWindows >= 6)
        ssthreshKbps = std::min(std::max(ssthreshKbps, currentBitrateKbps + step), userMaxBitrateKbps);
    }
  }

  // Smaller groups mean more parity: a group of 2 adds one half, a group of 12 one twelfth.
  if (loss >= 65 || dropped >= 3) {
    fecGroupSize = 2;
  } else if (loss >= 20 || dropped >= 1) {
    fecGroupSize = 4;
  } else if (loss >= 3 || report.fecRecovered >= 2) {
    fecGroupSize = 8;
  } else if (isLan && cleanWindows >= 2) {
    fecGroupSize = 0;
  } else {
    fecGroupSize = 12;
  }

  const int b = currentBitrateKbps;
  int target = b < 1200   ? std::min(userMaxFps, 20)
               : b < 3000 ? std::min(userMaxFps, 30)
               : b < 6000 ? std::min(userMaxFps, 60)
                          : userMaxFps;
  target = std::min(target, hostFpsCap);
  // A lower frame rate takes effect at once, a higher one only after three clean windows.
  if (target < f || (target > f && cleanWindows >= 3)) currentFps = target;
  return {currentBitrateKbps != c, currentFps != f};
}

}  // namespace varnox
