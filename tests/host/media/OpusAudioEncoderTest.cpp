/*
 * Feeds sample buffers to the Opus encoder and checks the packets for number, time stamp and
 * sound. encodeAll runs one encoder from start to end and collects its packets; interleaved builds
 * the usual input, and decode turns packets back into samples. Most buffers are multiples or
 * halves of 960 samples per channel, which is 20 ms at 48 kHz and one packet, so the expected
 * counts follow directly.
 */
#include <gtest/gtest.h>

#include <opus.h>

#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>
#include <vector>

#include "host/media/OpusAudioEncoder.hpp"
#include "tests/support/pulse/ToneAnalysis.hpp"

namespace varnox {
namespace {

using platform::AudioSampleBuffer;

struct Packet {
  Bytes bytes;
  std::uint64_t ptsUs;
};

// Encodes the buffers and returns every packet once the encoder is done.
std::vector<Packet> encodeAll(std::vector<AudioSampleBuffer> buffers) {
  std::mutex mutex;
  std::vector<Packet> packets;
  {
    // The encoder is destroyed at the end of this block, before `mutex` and `packets`, which its
    // callback uses. Only after that is the list returned without the lock.
    OpusAudioEncoder encoder;
    encoder.onOpusPacket = [&](ByteView packet, std::uint64_t ptsUs) {
      std::lock_guard lock(mutex);
      // The packet arrives as a view, so its bytes are copied to outlast the callback.
      packets.push_back({Bytes(packet.begin(), packet.end()), ptsUs});
    };
    for (AudioSampleBuffer& buffer : buffers) encoder.append(std::move(buffer));
  }
  return packets;
}

float tone(long sample, double hertz = 1000) {
  // At 48 kHz the default 1000 Hz gives 48 samples per period; the peak is 0.5.
  return 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hertz * sample / 48000));
}

// A negative level asks for the tone, while zero or more fills the buffer with that constant, so 0
// is silence. Without `seconds` the buffer carries no time stamp.
AudioSampleBuffer interleaved(int frames, std::optional<double> seconds, float level = -1) {
  AudioSampleBuffer buffer{frames, 2, {std::vector<float>(static_cast<std::size_t>(frames) * 2)}, std::nullopt};
  for (int i = 0; i < frames; ++i)
    buffer.buffers[0][2 * i] = buffer.buffers[0][2 * i + 1] = level >= 0 ? level : tone(i);
  if (seconds) buffer.presentationTime = std::chrono::nanoseconds(static_cast<std::int64_t>(*seconds * 1e9));
  return buffer;
}

std::vector<std::uint64_t> stamps(const std::vector<Packet>& packets) {
  std::vector<std::uint64_t> result;
  for (const Packet& packet : packets) result.push_back(packet.ptsUs);
  return result;
}

std::vector<float> decode(const std::vector<Packet>& packets) {
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
  std::vector<float> pcm;
  // Room for one 20 ms packet: 960 samples for each of two channels.
  std::vector<float> frame(960 * 2);
  for (const Packet& packet : packets) {
    int got = opus_decode_float(decoder, packet.bytes.data(), static_cast<opus_int32>(packet.bytes.size()),
                                frame.data(), 960, 0);
    // Opus returns samples per channel, hence the factor of 2. A packet that fails to decode adds
    // nothing and shows up as a short result.
    if (got > 0) pcm.insert(pcm.end(), frame.begin(), frame.begin() + got * 2);
  }
  opus_decoder_destroy(decoder);
  return pcm;
}

TEST(OpusAudioEncoderTest, ChunksOf20MsCarryTheTimeOfTheBufferTheyStartIn) {
  struct Case {
    const char* name;
    std::vector<AudioSampleBuffer> buffers;
    std::vector<std::uint64_t> expected;
  };
  std::vector<Case> cases;
  // 480 + 480 samples fill one chunk, and the expected stamp is that of the buffer that completes
  // it.
  cases.push_back({"two halves make one chunk, stamped by the second",
                   {interleaved(480, 2.0), interleaved(480, 2.5)},
                   {2'500'000}});
  // 2400 samples give chunks at 1.00 and 1.02 s and leave 480 over. The next buffer completes the
  // third chunk, but its 1.01 s is not after 1.02 s, so the chunk gets 1.04 s.
  cases.push_back({"a long buffer gives two chunks and keeps the rest; a stamp not later than the last moves on",
                   {interleaved(2400, 1.0), interleaved(480, 1.01)},
                   {1'000'000, 1'020'000, 1'040'000}});
  cases.push_back({"no stamp continues 20 ms after the last chunk",
                   {interleaved(960, 3.0), interleaved(960, std::nullopt)},
                   {3'000'000, 3'020'000}});
  // The first chunk is expected at 20 ms and not at 0, as if one stamped zero had already gone
  // out.
  cases.push_back({"a stamp before zero counts as zero, the next as 20 ms",
                   {interleaved(960, -1.0), interleaved(960, -1.0)},
                   {20'000, 40'000}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Packet> packets = encodeAll(std::move(c.buffers));
    EXPECT_EQ(stamps(packets), c.expected);
    for (const Packet& packet : packets) EXPECT_LE(packet.bytes.size(), OpusAudioEncoder::maxPacketBytes);
  }
}

TEST(OpusAudioEncoderTest, SilenceIsSentFor20ChunksThenHeldBackUntilSoundComesBack) {
  std::vector<AudioSampleBuffer> buffers;
  for (int i = 0; i < 30; ++i) buffers.push_back(interleaved(960, 10.0 + i * 0.02, 0.0f));
  buffers.push_back(interleaved(960, std::nullopt));
  std::vector<Packet> packets = encodeAll(std::move(buffers));
  ASSERT_EQ(packets.size(), 21u);
  // Packet 19 is the last silent one sent: 10 s + 19 x 20 ms.
  EXPECT_EQ(packets[19].ptsUs, 10'380'000u);
  // The tone buffer has no stamp of its own, so this shows that time also advances over the ten
  // chunks held back: 10 s + 30 x 20 ms.
  EXPECT_EQ(packets[20].ptsUs, 10'000'000u + 30 * 20'000u);

  // The threshold itself is sound.
  std::vector<AudioSampleBuffer> quiet;
  for (int i = 0; i < 25; ++i) quiet.push_back(interleaved(960, std::nullopt, 0.0f));
  for (int i = 0; i < 3; ++i) quiet.push_back(interleaved(960, std::nullopt, 0.0001f));
  // 20 of the 25 silent chunks are sent, and then all 3 at the threshold.
  EXPECT_EQ(encodeAll(std::move(quiet)).size(), 23u);
}

TEST(OpusAudioEncoderTest, PlanarAndMonoBuffersAreInterleavedIntoStereo) {
  // Planar: the tone on the left only; mono: the tone on both sides.
  AudioSampleBuffer planar{960 * 4, 2, {std::vector<float>(960 * 4), std::vector<float>(960 * 4, 0.0f)}, std::nullopt};
  AudioSampleBuffer mono{960 * 4, 1, {std::vector<float>(960 * 4)}, std::nullopt};
  for (int i = 0; i < 960 * 4; ++i) planar.buffers[0][i] = mono.buffers[0][i] = tone(i);

  std::vector<float> left = decode(encodeAll({planar}));
  std::vector<float> both = decode(encodeAll({mono}));
  // Four chunks of 960 samples in two channels, so no packet was lost; the loop below relies on
  // both sizes.
  ASSERT_EQ(left.size(), 960u * 4 * 2);
  ASSERT_EQ(both.size(), 960u * 4 * 2);
  std::vector<float> leftOnly, rightOnly, bothRight;
  for (std::size_t i = 960; i < left.size() / 2; ++i) {  // past the codec's start-up
    leftOnly.push_back(left[2 * i]);
    rightOnly.push_back(left[2 * i + 1]);
    bothRight.push_back(both[2 * i + 1]);
  }
  // The tone peaks at 0.5; the limits leave room for the losses of the codec and a little leakage
  // between channels.
  EXPECT_GT(test::peakOf(leftOnly), 0.4f);
  EXPECT_LT(test::peakOf(rightOnly), 0.05f);
  EXPECT_GT(test::peakOf(bothRight), 0.4f);
  EXPECT_NEAR(test::toneFrequency(std::span<const float>(both).subspan(960 * 2), 2, 48000), 1000, 5);
}

TEST(OpusAudioEncoderTest, EmptyOrMalformedBuffersAddNothing) {
  // The last three buffers claim 960 samples, a full chunk, so accepting one of them by mistake
  // would show as a packet. The first holds data but claims no samples.
  std::vector<AudioSampleBuffer> buffers;
  buffers.push_back({0, 2, {std::vector<float>(1920)}, std::nullopt});           // no samples
  buffers.push_back({960, 2, {}, std::nullopt});                                 // no buffer
  buffers.push_back({960, 2, {std::vector<float>{}}, std::nullopt});             // no data
  buffers.push_back({960, 3, {std::vector<float>(960), {}, {}}, std::nullopt});  // three lists, second empty
  EXPECT_TRUE(encodeAll(std::move(buffers)).empty());
}

}  // namespace
}  // namespace varnox
