#pragma once

#include <cstdint>

namespace varnox {

// A size of the session area in points (device-independent pixels).
struct ViewportSize {
  double width = 0;
  double height = 0;
  bool operator==(const ViewportSize&) const = default;
};

// The stream's size in pixels and the scale it was computed with.
struct StreamTarget {
  std::int64_t width = 0;
  std::int64_t height = 0;
  double scale = 1;
  bool operator==(const StreamTarget&) const = default;
};

// The stream that fills an area of `points` on a screen of `backingScale`:
// scaled by the smaller of the user's target scale and the backing scale
// (held to 1 ... 2), fitted into 3840 x 2400 with its aspect kept, made even,
// and at least 640 x 480 (each side on its own, after the fit).
StreamTarget computeTargetPixels(ViewportSize points, double backingScale, double targetScale);

// A side of a display resize as the session sends it: even, and at most 4096.
std::int64_t resizeSide(std::int64_t side);

// The bitrate in whole Mbps that a reported kbps stands for, halves rounded
// up, and never below 1.
std::int64_t bitrateMbpsFromKbps(std::int64_t kbps);

// The user's bitrate as the session asks for it: 1 ... 100 Mbps.
std::int64_t clampedBitrateMbps(std::int64_t mbps);

}  // namespace varnox
