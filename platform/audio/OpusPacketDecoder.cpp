/*
 * Wraps a libopus decoder that create() sets up and the object then owns; decode() passes one
 * packet at a time through it, and libopus carries state from packet to packet.
 */
#include "platform/audio/OpusPacketDecoder.hpp"

#include <opus.h>

#include <climits>

namespace varnox::platform {

void OpusPacketDecoder::destroy(OpusDecoder* decoder) { opus_decoder_destroy(decoder); }

std::unique_ptr<OpusPacketDecoder> OpusPacketDecoder::create(int sampleRate, int channels) {
  int error = OPUS_OK;
  OpusDecoder* decoder = opus_decoder_create(sampleRate, channels, &error);
  if (decoder == nullptr || error != OPUS_OK) {
    if (decoder != nullptr) opus_decoder_destroy(decoder);
    return nullptr;
  }
  return std::unique_ptr<OpusPacketDecoder>(new OpusPacketDecoder(decoder, channels));
}

std::optional<int> OpusPacketDecoder::decode(ByteView packet, std::span<float> out) {
  // libopus takes an empty packet for a lost one and makes up sound to fill the gap, so it is
  // turned away here.
  if (packet.empty() || packet.size() > INT_MAX) return std::nullopt;
  // Counted per channel: 11520 floats for two channels leave room for 5760 frames.
  int capacity = static_cast<int>(out.size() / static_cast<std::size_t>(channels_));
  int frames =
      opus_decode_float(decoder_.get(), packet.data(), static_cast<opus_int32>(packet.size()), out.data(), capacity, 0);
  if (frames < 0) return std::nullopt;
  return frames;
}

}  // namespace varnox::platform
