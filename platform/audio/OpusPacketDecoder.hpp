#pragma once

#include <memory>
#include <optional>
#include <span>

#include "platform/base/Bytes.hpp"
#include "platform/base/UniqueHandle.hpp"

struct OpusDecoder;

namespace varnox::platform {

// libopus decoding of one stream's packets into interleaved floats.
class OpusPacketDecoder {
 public:
  // The longest packet Opus allows holds 120 ms.
  static constexpr int maxFramesPerPacket = 48000 * 120 / 1000;

  // Nothing when libopus refuses the format.
  static std::unique_ptr<OpusPacketDecoder> create(int sampleRate, int channels);

  // The frames (per channel) decoded from `packet` into `out`, which holds
  // room for `out.size() / channels` frames; nothing for a packet that does
  // not decode.
  std::optional<int> decode(ByteView packet, std::span<float> out);

  int channels() const { return channels_; }

 private:
  static void destroy(OpusDecoder* decoder);
  OpusPacketDecoder(OpusDecoder* decoder, int channels) : decoder_(decoder), channels_(channels) {}

  UniqueHandle<OpusDecoder, &OpusPacketDecoder::destroy> decoder_;
  int channels_;
};

}  // namespace varnox::platform
