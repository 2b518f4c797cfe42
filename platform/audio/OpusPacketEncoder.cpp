/*
 * Wraps a libopus encoder: create() sets its format and bitrate, and encode() turns each block of
 * floats into one packet, using state kept from earlier blocks.
 */
#include "platform/audio/OpusPacketEncoder.hpp"

#include <opus.h>

#include <algorithm>
#include <climits>

namespace varnox::platform {

void OpusPacketEncoder::destroy(OpusEncoder* encoder) { opus_encoder_destroy(encoder); }

std::unique_ptr<OpusPacketEncoder> OpusPacketEncoder::create(int sampleRate, int channels, int bitsPerSecond) {
  int error = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(sampleRate, channels, OPUS_APPLICATION_AUDIO, &error);
  if (encoder == nullptr || error != OPUS_OK) return nullptr;
  std::unique_ptr<OpusPacketEncoder> result(new OpusPacketEncoder(encoder));
  // The result already owns the encoder here, so a refused bitrate frees it on return.
  if (opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitsPerSecond)) != OPUS_OK) return nullptr;
  return result;
}

std::optional<std::size_t> OpusPacketEncoder::encode(const float* interleaved, int frames, MutableByteView out) {
  // Capped before the cast, as a size above INT_MAX would come out negative in opus_int32.
  auto capacity = static_cast<opus_int32>(std::min<std::size_t>(out.size(), INT_MAX));
  opus_int32 length = opus_encode_float(encoder_.get(), interleaved, frames, out.data(), capacity);
  if (length < 0) return std::nullopt;
  return static_cast<std::size_t>(length);
}

}  // namespace varnox::platform
