#pragma once

#include <chrono>
#include <optional>
#include <vector>

namespace varnox::platform {

// Captured sound as 32-bit floats: one buffer of interleaved channels, or
// one buffer per channel (planar).
struct AudioSampleBuffer {
  int sampleCount = 0;  // per channel
  int channelCount = 0;
  std::vector<std::vector<float>> buffers;
  // When the first sample was taken, on the monotonic clock; none when unknown.
  std::optional<std::chrono::nanoseconds> presentationTime;
};

}  // namespace varnox::platform
