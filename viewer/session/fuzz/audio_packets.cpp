// The host's audio datagrams, once opened, as the viewer plays them: each
// payload's header is read, and its Opus packet goes to the one decoder of
// the stream (48 kHz, stereo, room for the longest packet Opus allows),
// packet after packet as they arrive. The input is a run of payloads, each
// after its 2-byte length. A packet decodes to exactly the duration its
// table-of-contents byte announces (RFC 6716, 3.1) or not at all, never to
// more than 120 ms, and every decoded sample is finite.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/media/AudioPayload.hpp"
#include "platform/audio/OpusPacketDecoder.hpp"
#include "platform/audio/PulsePlayback.hpp"

namespace {

using varnox::ByteView;
using varnox::platform::OpusPacketDecoder;
using varnox::platform::PulsePlayback;

void require(bool condition) {
  if (!condition) std::abort();
}

// The frames per channel at 48 kHz that the packet's table of contents
// announces; nothing when the packet is too short to say.
std::optional<int> announcedFrames(ByteView packet) {
  if (packet.empty()) return std::nullopt;
  const int config = packet[0] >> 3;
  // Each frame's length in eighths of a millisecond.
  int eighths = 0;
  if (config < 12) {
    eighths = (config % 4 == 0 ? 10 : config % 4 == 1 ? 20 : config % 4 == 2 ? 40 : 60) * 8;
  } else if (config < 16) {
    eighths = (config % 2 == 0 ? 10 : 20) * 8;
  } else {
    eighths = 20 << (config % 4);
  }
  int count = 1;
  switch (packet[0] & 3) {
    case 0:
      count = 1;
      break;
    case 1:
    case 2:
      count = 2;
      break;
    default:
      if (packet.size() < 2) return std::nullopt;
      count = packet[1] & 0x3F;
  }
  return eighths * 6 * count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A decoder of its own per input, as a new stream gets.
  std::unique_ptr<OpusPacketDecoder> decoder =
      OpusPacketDecoder::create(PulsePlayback::sampleRate, PulsePlayback::channels);
  require(decoder != nullptr);
  static std::vector<float> out(static_cast<std::size_t>(OpusPacketDecoder::maxFramesPerPacket) *
                                PulsePlayback::channels);

  ByteView rest(data, size);
  while (rest.size() >= 2) {
    const std::size_t length = std::min<std::size_t>(rest[0] << 8 | rest[1], rest.size() - 2);
    const ByteView payload = rest.subspan(2, length);
    rest = rest.subspan(2 + length);
    std::optional<varnox::AudioPayload::Received> audio = varnox::AudioPayload::read(payload);
    if (!audio) continue;
    require(!audio->opus.empty());
    std::optional<int> frames = decoder->decode(audio->opus, out);
    if (!frames) continue;
    std::optional<int> announced = announcedFrames(audio->opus);
    require(announced && *frames == *announced && *frames <= OpusPacketDecoder::maxFramesPerPacket);
    for (int i = 0; i < *frames * PulsePlayback::channels; ++i) require(std::isfinite(out[i]));
  }
  return 0;
}
