#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/audio/AudioSampleBuffer.hpp"
#include "platform/audio/OpusPacketEncoder.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace varnox {

// Cuts captured system audio (48 kHz stereo floats) into 20 ms chunks and
// encodes each as one Opus packet at 96 kbit/s, stamped in microseconds.
// After 20 silent chunks in a row (400 ms) nothing is sent until sound comes
// back; the stamps keep counting meanwhile. append returns at once: the work
// runs in order on the encoder's queue, where onOpusPacket is called.
class OpusAudioEncoder {
 public:
  static constexpr int frameSamplesPerChannel = 960;
  static constexpr int channels = 2;
  static constexpr int bitsPerSecond = 96000;
  static constexpr std::size_t maxPacketBytes = 1275;

  OpusAudioEncoder();
  // Waits for the queued buffers to be encoded; not from onOpusPacket.
  ~OpusAudioEncoder();
  OpusAudioEncoder(const OpusAudioEncoder&) = delete;
  OpusAudioEncoder& operator=(const OpusAudioEncoder&) = delete;

  // Set once, before the first buffer.
  std::function<void(ByteView packet, std::uint64_t ptsUs)> onOpusPacket;

  void append(platform::AudioSampleBuffer buffer);

 private:
  void appendOnQueue(const platform::AudioSampleBuffer& buffer);
  void encodeChunk(const float* chunk, std::uint64_t ptsUs);

  platform::DispatchQueue queue_;
  // Everything below is touched on the queue only.
  std::unique_ptr<platform::OpusPacketEncoder> converter_;
  std::vector<float> pcmRing_;  // interleaved samples short of a full chunk
  std::uint64_t lastEmittedPtsUs_ = 0;
  int consecutiveSilentFrames_ = 0;
  std::array<std::uint8_t, maxPacketBytes> packet_{};
};

}  // namespace varnox
