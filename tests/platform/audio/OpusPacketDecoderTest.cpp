/*
 * Encodes a generated stereo tone with the Opus encoder, decodes the packets and measures what
 * comes back. Encoder and decoder both carry state between packets, so packets are decoded in the
 * order they were made. Decoding refuses with an empty optional rather than an exception.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/audio/OpusPacketDecoder.hpp"
#include "platform/audio/OpusPacketEncoder.hpp"
#include "tests/support/pulse/ToneAnalysis.hpp"

namespace varnox::platform {
namespace {

// Interleaved stereo with the same value in both channels. `first` keeps the phase running from
// one packet to the next: at 48 frames a period, a packet starting at frame 480 begins exactly ten
// periods in.
std::vector<float> toneFrames(int frames, long first) {
  std::vector<float> samples(static_cast<std::size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i)
    samples[2 * i] = samples[2 * i + 1] =
        0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(first + i) / 48000));
  return samples;
}

TEST(OpusPacketDecoderTest, PacketsOfEveryLengthDecodeToTheirFramesAndTheToneComesBack) {
  auto encoder = OpusPacketEncoder::create(48000, 2, 96000);
  auto decoder = OpusPacketDecoder::create(48000, 2);
  ASSERT_TRUE(encoder && decoder);
  std::vector<float> out(static_cast<std::size_t>(OpusPacketDecoder::maxFramesPerPacket) * 2);
  Bytes packet(1275);
  // 10, 20 and 60 ms, the last longer than the usual packet.
  for (int frames : {480, 960, 2880}) {
    std::vector<float> heard;
    long sample = 0;
    for (int i = 0; i < 10; ++i, sample += frames) {
      std::optional<std::size_t> length = encoder->encode(toneFrames(frames, sample).data(), frames, packet);
      ASSERT_TRUE(length);
      std::optional<int> decoded = decoder->decode(ByteView(packet).first(*length), out);
      ASSERT_EQ(decoded, frames);
      heard.insert(heard.end(), out.begin(), out.begin() + 2 * frames);
    }
    // The first half is left out so that the codec's start-up does not disturb the measurement.
    // With 480 frames there are 9600 samples, and the steady part starts at sample 4800, an even
    // index, so left and right stay aligned.
    std::span<const float> steady = std::span<const float>(heard).subspan(heard.size() / 2);
    EXPECT_NEAR(test::toneFrequency(steady, 2, 48000), 1000, 10) << frames;
    EXPECT_NEAR(test::peakOf(steady), 0.5, 0.05) << frames;
  }
}

TEST(OpusPacketDecoderTest, AnEmptyPacketOrOneLongerThanTheRoomDoesNotDecode) {
  auto encoder = OpusPacketEncoder::create(48000, 2, 96000);
  auto decoder = OpusPacketDecoder::create(48000, 2);
  ASSERT_TRUE(encoder && decoder);
  // Room for 960 stereo frames, while the packet encoded below holds 2880.
  std::vector<float> out(960 * 2);
  EXPECT_EQ(decoder->decode({}, out), std::nullopt);
  Bytes packet(1275);
  std::optional<std::size_t> length = encoder->encode(toneFrames(2880, 0).data(), 2880, packet);
  ASSERT_TRUE(length);
  EXPECT_EQ(decoder->decode(ByteView(packet).first(*length), out), std::nullopt);
}

}  // namespace
}  // namespace varnox::platform
