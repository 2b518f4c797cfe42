#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "platform/base/Bytes.hpp"
#include "platform/base/UniqueHandle.hpp"

struct OpusEncoder;

namespace varnox::platform {

// libopus for general audio (music and speech alike), variable bitrate.
class OpusPacketEncoder {
 public:
  // Nothing when libopus refuses the format or the bitrate.
  static std::unique_ptr<OpusPacketEncoder> create(int sampleRate, int channels, int bitsPerSecond);

  // One packet of `frames` interleaved frames (a valid Opus duration) into
  // `out`; its length, or nothing when encoding failed.
  std::optional<std::size_t> encode(const float* interleaved, int frames, MutableByteView out);

 private:
  static void destroy(OpusEncoder* encoder);
  explicit OpusPacketEncoder(OpusEncoder* encoder) : encoder_(encoder) {}

  UniqueHandle<OpusEncoder, &OpusPacketEncoder::destroy> encoder_;
};

}  // namespace varnox::platform
