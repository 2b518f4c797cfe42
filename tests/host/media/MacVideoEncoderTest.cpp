/*
 * Drives the video encoder with generated pictures and judges the frames it delivers through its
 * callbacks. Each test configures the encoder, submits pictures with time stamps and waits in the
 * collector until enough frames have arrived, since encoding runs on the encoder's own thread. The
 * frames are then checked by their fields, by their NAL units and, in some tests, by probing or
 * decoding the stream. Together the tests cover codec choice and fallback, limits, rate control,
 * key frames, frame ids and time stamps.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/media/VideoFragmentWriter.hpp"
#include "host/media/MacVideoEncoder.hpp"
#include "tests/host/media/VideoChecks.hpp"

namespace varnox {
namespace {

using namespace std::chrono_literals;

struct Encoder {
  test::FrameCollector collected;  // outlives the encoder's thread
  MacVideoEncoder encoder;
  // Both callbacks capture `this`, so an Encoder must stay where it was built. They are set before
  // a test can submit the first picture.
  Encoder() {
    encoder.onEncodedFrame = [this](const MacEncodedFrame& frame) { collected.add(frame); };
    encoder.onEncoderFallback = [this](const std::string& text) { collected.note(text); };
  }
};

// The conversion to nanoseconds is implicit because it loses nothing.
std::chrono::nanoseconds at(std::chrono::milliseconds time) { return time; }

// One request and what must come out of it; `requested` and `produced` differ where the encoder
// substitutes a codec.
struct StreamCase {
  VideoCodec requested;
  VideoCodec produced;
  const char* probedCodec;
  const char* profile;
};

TEST(MacVideoEncoderTest, StreamsAreWhatFfprobeExpectsAndDecodeBackClosely) {
  const StreamCase cases[] = {
      {VideoCodec::h264420, VideoCodec::h264420, "h264", "Main"},
      {VideoCodec::hevc420, VideoCodec::hevc420, "hevc", "Main"},
      // 4:4:4 is never produced: asked for, it is HEVC 4:2:0.
      {VideoCodec::hevc444, VideoCodec::hevc420, "hevc", "Main"},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.requested)));
    Encoder e;
    std::vector<std::shared_ptr<platform::VideoPicture>> pictures;
    for (int i = 0; i < 10; ++i) pictures.push_back(test::movingPicture(640, 360, i));
    e.collected.hold();
    e.encoder.configure(c.requested, 8000, 30);
    for (int i = 0; i < 10; ++i) {
      // The request comes after picture 5 and before picture 6, so frame 6 has to be the key
      // frame, not a neighbour.
      if (i == 6) e.encoder.requestIdr();
      e.encoder.encode(pictures[i], at(1000ms + i * 33ms));
    }
    e.collected.release();
    std::vector<MacEncodedFrame> frames = e.collected.waitFor(10);

    for (std::size_t i = 0; i < frames.size(); ++i) {
      const MacEncodedFrame& frame = frames[i];
      SCOPED_TRACE("frame " + std::to_string(i));
      // Ids start at 1, while the index starts at 0.
      EXPECT_EQ(frame.frameId, i + 1);
      EXPECT_EQ(frame.codec, c.produced);
      EXPECT_EQ(frame.width, 640);
      EXPECT_EQ(frame.height, 360);
      EXPECT_FALSE(frame.fullRangeBT709);
      // Nanoseconds go in and microseconds come out: picture 3 is submitted at 1099 ms and must
      // carry 1,099,000.
      EXPECT_EQ(frame.ptsUs, 1'000'000u + i * 33'000u);
      EXPECT_GE(frame.encodeMs, 0);
      EXPECT_TRUE(test::fourByteStartCodesOnly(frame.annexBData));
      bool key = i == 0 || i == 6;
      EXPECT_EQ(frame.isKeyframe, key);
      std::vector<int> types = test::nalTypes(frame.annexBData, c.produced);
      bool parameterSets =
          std::any_of(types.begin(), types.end(), [&](int t) { return test::isParameterSet(t, c.produced); });
      // Parameter sets must come with key frames and with no others, so that a decoder can start
      // at either key frame.
      EXPECT_EQ(parameterSets, key);
      if (key) {
        // The first NAL unit is the one a decoder needs first: type 7 is the H.264 sequence
        // parameter set, 32 the HEVC video parameter set.
        EXPECT_EQ(types.front(), c.produced == VideoCodec::h264420 ? 7 : 32);
      }
    }

    test::Probe probed = test::probe(frames);
    EXPECT_EQ(probed.codec, c.probedCodec);
    EXPECT_EQ(probed.profile, c.profile);
    EXPECT_EQ(probed.width, 640);
    EXPECT_EQ(probed.height, 360);
    EXPECT_EQ(probed.keyFrames,
              (std::vector<bool>{true, false, false, false, false, false, true, false, false, false}));

    std::vector<std::vector<std::uint8_t>> decoded = test::decodeLuma(frames);
    // This has to stop the test on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(decoded.size(), pictures.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) EXPECT_GT(test::lumaPsnr(*pictures[i], decoded[i]), 35) << i;
  }
}

TEST(MacVideoEncoderTest, HevcBeyondWhatSoftwareHoldsIsServedAsH264High) {
  Encoder e;
  // 1080p at 60 fps is refused for HEVC, while the same size at 30 fps is accepted further down,
  // so the frame rate counts as well as the size.
  e.encoder.configure(VideoCodec::hevc420, 20000, 60);
  e.encoder.encode(test::movingPicture(1920, 1080, 0), at(0ms));
  e.encoder.encode(test::movingPicture(1920, 1080, 1), at(16ms));
  std::vector<MacEncodedFrame> frames = e.collected.waitFor(2);
  EXPECT_EQ(frames[0].codec, VideoCodec::h264420);
  test::Probe probed = test::probe(frames);
  EXPECT_EQ(probed.codec, "h264");
  EXPECT_EQ(probed.profile, "High");
  ASSERT_FALSE(e.collected.notes().empty());
  EXPECT_EQ(e.collected.notes().front(),
            "libx265 cannot keep up with 1920x1080 at 60 fps; trying libx264 (H.264 High)");

  // Within the budget the same request is HEVC again, in a new session.
  std::shared_ptr<platform::VideoPicture> next = test::movingPicture(1920, 1080, 2);
  e.encoder.configure(VideoCodec::hevc420, 20000, 30);
  e.encoder.encode(next, at(32ms));
  // The step from H.264 back to HEVC needs a key frame, as the new decoder has nothing to refer
  // to, but the ids run on across the sessions.
  MacEncodedFrame third = e.collected.waitFor(3).back();
  EXPECT_EQ(third.codec, VideoCodec::hevc420);
  EXPECT_TRUE(third.isKeyframe);
  EXPECT_EQ(third.frameId, 3u);
}

TEST(MacVideoEncoderTest, SettingsOutOfRangeAreClampedAndTinyPicturesDropped) {
  Encoder e;
  // Bitrate is held within 300 to 100000 kbit/s and frame rate within 15 to 120. This call is too
  // low in one and too high in the other; the next is the reverse.
  e.encoder.configure(VideoCodec::h264420, 100, 200);
  MacVideoEncoder::State state = e.encoder.state();
  EXPECT_EQ(state.bitrateKbps, 300);
  EXPECT_EQ(state.maxFps, 120);
  e.encoder.configure(VideoCodec::h264420, 250000, 10);
  state = e.encoder.state();
  EXPECT_EQ(state.bitrateKbps, 100000);
  EXPECT_EQ(state.maxFps, 15);

  // 64 is the smallest side accepted. Width and height each fall one short in turn, so both are
  // seen to be checked.
  e.encoder.encode(test::movingPicture(63, 1080, 0), at(0ms));
  e.encoder.encode(test::movingPicture(1080, 63, 0), at(0ms));
  e.encoder.encode(test::movingPicture(64, 64, 0), at(5ms));
  MacEncodedFrame frame = e.collected.waitFor(1).front();
  EXPECT_EQ(frame.width, 64);
  // The stamp of 5 ms shows that the first frame belongs to the third picture and that the two
  // small ones left nothing behind.
  EXPECT_EQ(frame.ptsUs, 5000u);
  EXPECT_EQ(e.encoder.state().encoderName, "libx264");
}

TEST(MacVideoEncoderTest, RateControlFollowsTheBitrateAndKeepsKeyFramesWithinOneVideoFrame) {
  MacVideoEncoder::RateControl low = MacVideoEncoder::rateControlFor(300, 60);
  EXPECT_EQ(low.bitRate, 300'000);
  EXPECT_EQ(low.maxRate, 56'250 * 8);  // kbit/s x 187.5 bytes per second
  EXPECT_EQ(low.bufferBits, 56'250 * 8);
  EXPECT_EQ(low.keyFrameInterval, 36'000);
  // 298 x 187.5 would be 55,875 bytes, yet 56,000 is expected: a lower bound takes over. It is not
  // rounding, since 56,250 passes unchanged above.
  MacVideoEncoder::RateControl floor = MacVideoEncoder::rateControlFor(298, 15);
  EXPECT_EQ(floor.maxRate, 56'000 * 8);
  MacVideoEncoder::RateControl high = MacVideoEncoder::rateControlFor(100000, 120);
  // 100000 x 187.5 bytes is 18,750,000, which is 150,000,000 bits.
  EXPECT_EQ(high.maxRate, 150'000'000);
  // maxFrameBytes counts bytes and bufferBits counts bits, hence the factor of 8.
  EXPECT_LT(high.bufferBits, static_cast<std::int64_t>(VideoFragmentWriter::maxFrameBytes) * 8);

  // The worst case: a still, detailed screen lets the quantiser fall to its
  // floor (the frames after the first cost nothing), and then a key frame is
  // asked for at the highest bitrate.
  Encoder e;
  e.encoder.configure(VideoCodec::h264420, 100000, 60);
  std::shared_ptr<platform::VideoPicture> detail = test::noisePicture(2560, 1440, 1);
  for (int i = 0; i < 40; ++i) e.encoder.encode(detail, at(i * 16ms));
  // All 40 frames must be out before the key frame is requested, or the quantiser might not have
  // settled yet.
  e.collected.waitFor(40);
  e.encoder.requestIdr();
  e.encoder.encode(detail, at(40 * 16ms));
  MacEncodedFrame key = e.collected.waitFor(41).back();
  EXPECT_TRUE(key.isKeyframe);
  EXPECT_LE(key.annexBData.size(), VideoFragmentWriter::maxFrameBytes);
  // The very first frame is a key frame too, coded before rate control had any history.
  EXPECT_LE(e.collected.frames().front().annexBData.size(), VideoFragmentWriter::maxFrameBytes);
}

TEST(MacVideoEncoderTest, ANewBitrateForTheSameCodecChangesTheRunningSessionWithoutAKeyFrame) {
  Encoder e;
  e.encoder.configure(VideoCodec::h264420, 20000, 30);
  for (int i = 0; i < 12; ++i) e.encoder.encode(test::noisePicture(640, 360, i), at(i * 33ms));
  e.collected.waitFor(12);
  e.encoder.configure(VideoCodec::h264420, 1000, 30);
  for (int i = 12; i < 24; ++i) e.encoder.encode(test::noisePicture(640, 360, i), at(i * 33ms));
  std::vector<MacEncodedFrame> frames = e.collected.waitFor(24);
  // Mean size in bytes of the frames from `from` up to but not including `to`.
  auto averageSize = [&](int from, int to) {
    std::size_t total = 0;
    for (int i = from; i < to; ++i) total += frames[i].annexBData.size();
    return total / static_cast<std::size_t>(to - from);
  };
  // Frame 0 opens the stream and is left out; a key frame at 12 would mean that the new bitrate
  // had restarted the session.
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_FALSE(frames[i].isKeyframe) << i;
  // Both ranges leave out the frames just after a start or change, when rate control is still
  // adapting. The bitrate falls to a twentieth, but a drop to below a quarter is enough.
  EXPECT_LT(averageSize(18, 24), averageSize(4, 12) / 4);
}

TEST(MacVideoEncoderTest, ACodecOrSizeChangeStartsANewSessionWithAKeyFrameAndIdsGoOn) {
  Encoder e;
  std::vector<std::shared_ptr<platform::VideoPicture>> pictures;
  for (int i = 0; i < 5; ++i) pictures.push_back(test::movingPicture(640, 360, i));
  // The last picture has another size and no configure call precedes it, so the encoder has to
  // notice the change from the picture itself.
  pictures.push_back(test::movingPicture(320, 240, 5));
  e.collected.hold();
  e.encoder.configure(VideoCodec::h264420, 4000, 30);
  for (int i = 0; i < 3; ++i) e.encoder.encode(pictures[i], at(i * 33ms));
  e.encoder.configure(VideoCodec::hevc420, 4000, 30);
  for (int i = 3; i < 6; ++i) e.encoder.encode(pictures[i], at(i * 33ms));
  e.collected.release();
  std::vector<MacEncodedFrame> frames = e.collected.waitFor(6);
  std::vector<bool> keys;
  for (const MacEncodedFrame& frame : frames) keys.push_back(frame.isKeyframe);
  // Key frames fall at 0 for the start, at 3 for the new codec and at 5 for the new size. One at
  // 1, 2 or 4 would mean a needless restart.
  EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false, true}));
  EXPECT_EQ(frames[3].codec, VideoCodec::hevc420);
  EXPECT_EQ(test::nalTypes(frames[3].annexBData, VideoCodec::hevc420).front(), 32);
  EXPECT_EQ(frames[5].width, 320);
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].frameId, i + 1);
}

TEST(MacVideoEncoderTest, AKeyFrameAskedForOnAStillScreenSendsTheLastPictureAgain) {
  Encoder e;
  e.encoder.configure(VideoCodec::h264420, 4000, 60);
  std::shared_ptr<platform::VideoPicture> still = test::movingPicture(640, 360, 3);
  e.encoder.encode(still, at(0ms));
  e.encoder.encode(still, at(16ms));
  // With both frames delivered, a third can come only from the request below.
  e.collected.waitFor(2);
  // No new picture comes: the screen did not change.
  e.encoder.requestIdr();
  std::vector<MacEncodedFrame> frames = e.collected.waitFor(3);
  EXPECT_TRUE(frames[2].isKeyframe);
  // The repeated picture needs a later stamp of its own, not the one it was submitted with.
  EXPECT_GT(frames[2].ptsUs, frames[1].ptsUs);
  // Frame 2 is decoded alone, which works only if it depends on no earlier frame.
  std::vector<std::vector<std::uint8_t>> decoded = test::decodeLuma({frames[2]});
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_GT(test::lumaPsnr(*still, decoded[0]), 35);
}

TEST(MacVideoEncoderTest, PresentationTimesInMicrosecondsWithoutNegativeOrUnknownOnes) {
  Encoder e;
  e.encoder.configure(VideoCodec::h264420, 2000, 30);
  e.encoder.encode(test::movingPicture(128, 128, 0), std::nullopt);
  e.encoder.encode(test::movingPicture(128, 128, 1), at(-5ms));
  // The odd 999 ns are cut off and not rounded up: 1,500,000,999 ns becomes 1,500,000 µs.
  e.encoder.encode(test::movingPicture(128, 128, 2), std::chrono::nanoseconds(1'500'000'999));
  std::vector<MacEncodedFrame> frames = e.collected.waitFor(3);
  EXPECT_EQ(frames[0].ptsUs, 0u);
  EXPECT_EQ(frames[1].ptsUs, 0u);
  EXPECT_EQ(frames[2].ptsUs, 1'500'000u);
}

TEST(MacVideoEncoderTest, WhenNoEncoderOpensEachIsNamedAndPicturesAreDropped) {
  Encoder e;
  e.encoder.configure(VideoCodec::hevc420, 2000, 30);
  // 4:2:0 needs even sides: neither encoder takes this picture.
  e.encoder.encode(test::movingPicture(129, 96, 0), at(0ms));
  e.encoder.encode(test::movingPicture(129, 96, 1), at(33ms));
  e.encoder.encode(test::movingPicture(128, 96, 2), at(66ms));
  MacEncodedFrame frame = e.collected.waitFor(1).front();
  EXPECT_EQ(frame.width, 128);
  // Dropped pictures use up no ids, so the first frame delivered is still number 1.
  EXPECT_EQ(frame.frameId, 1u);
  std::vector<std::string> notes = e.collected.notes();
  // Two notes are one per encoder tried, not one per picture: the second 129x96 picture adds none.
  ASSERT_EQ(notes.size(), 2u);
  // rfind with position 0 tests for a prefix. The reason in the brackets is not compared.
  EXPECT_EQ(notes[0].rfind("libx265: opening failed (", 0), 0u) << notes[0];
  EXPECT_NE(notes[0].find("; trying libx264 (H.264 High)"), std::string::npos) << notes[0];
  EXPECT_EQ(notes[1].rfind("libx264: opening failed (", 0), 0u) << notes[1];
  EXPECT_NE(notes[1].find("; no encoder left for 129x96"), std::string::npos) << notes[1];
}

}  // namespace
}  // namespace varnox
