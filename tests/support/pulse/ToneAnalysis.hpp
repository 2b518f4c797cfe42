#pragma once

#include <cmath>
#include <cstddef>
#include <span>

namespace varnox::test {

// The frequency of a steady tone in one channel of interleaved samples, by
// counting rising zero crossings; and its peak.
inline double toneFrequency(std::span<const float> interleaved, int channels, int sampleRate) {
  std::size_t frames = interleaved.size() / channels;
  int crossings = 0;
  std::size_t first = 0, last = 0;
  for (std::size_t i = 1; i < frames; ++i) {
    if (interleaved[(i - 1) * channels] < 0 && interleaved[i * channels] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * static_cast<double>(sampleRate) / static_cast<double>(last - first);
}

inline float peakOf(std::span<const float> samples) {
  float peak = 0;
  for (float sample : samples) peak = std::max(peak, std::fabs(sample));
  return peak;
}

}  // namespace varnox::test
