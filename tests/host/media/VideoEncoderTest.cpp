#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "core/media/VideoFragmentWriter.hpp"
#include "host/media/VideoEncoder.hpp"
#include "tests/host/media/VideoChecks.hpp"

namespace varnox {
namespace {

using namespace std::chrono_literals;

// Without the passes over a still picture unless asked for, so that each
// picture gives exactly one frame.
struct Encoder {
  test::FrameCollector collected;  // outlives the encoder's thread
  VideoEncoder encoder;
  explicit Encoder(bool refine = false) : encoder(platform::MonotonicClock::system(), refine) {
    encoder.onEncodedFrame = [this](const EncodedFrame& frame) { collected.add(frame); };
    encoder.onEncoderFallback = [this](const std::string& text) { collected.note(text); };
  }
};

std::chrono::nanoseconds at(std::chrono::milliseconds time) { return time; }

// Submits a picture and waits until the encoder has dealt with it: at most
// one picture waits for the encoder, so pictures given all at once would
// replace each other.
void encodeNow(Encoder& e, std::shared_ptr<const platform::VideoPicture> picture, VideoEncoder::PresentationTime pts) {
  e.encoder.encode(std::move(picture), pts);
  e.encoder.state();
}

// Runs `between` while the encoder is busy with one picture, then gives it
// the next: what `between` asks for (a key frame, a new codec) reaches the
// encoder right before the next picture, with no frame interval between
// them in which a still screen's last picture would be sent again.
void encodeAcross(Encoder& e, std::shared_ptr<const platform::VideoPicture> busy,
                  VideoEncoder::PresentationTime busyPts, const std::function<void()>& between,
                  std::shared_ptr<const platform::VideoPicture> next, VideoEncoder::PresentationTime nextPts) {
  e.collected.hold();
  e.encoder.encode(std::move(busy), busyPts);
  while (!e.collected.waiting()) std::this_thread::yield();
  between();
  e.encoder.encode(std::move(next), nextPts);
  e.collected.release();
  e.encoder.state();
}

struct StreamCase {
  VideoCodec requested;
  VideoCodec produced;
  const char* probedCodec;
  const char* profile;
};

TEST(VideoEncoderTest, StreamsAreWhatFfprobeExpectsAndDecodeBackClosely) {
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
    e.encoder.configure(c.requested, 8000, 30);
    for (int i = 0; i < 10; ++i) {
      if (i != 5) {
        encodeNow(e, pictures[i], at(1000ms + i * 33ms));
        continue;
      }
      encodeAcross(
          e, pictures[5], at(1000ms + 5 * 33ms), [&] { e.encoder.requestIdr(); }, pictures[6], at(1000ms + 6 * 33ms));
      ++i;
    }
    std::vector<EncodedFrame> frames = e.collected.waitFor(10);

    for (std::size_t i = 0; i < frames.size(); ++i) {
      const EncodedFrame& frame = frames[i];
      SCOPED_TRACE("frame " + std::to_string(i));
      EXPECT_EQ(frame.frameId, i + 1);
      EXPECT_EQ(frame.codec, c.produced);
      EXPECT_EQ(frame.width, 640);
      EXPECT_EQ(frame.height, 360);
      EXPECT_FALSE(frame.fullRangeBT709);
      EXPECT_EQ(frame.ptsUs, 1'000'000u + i * 33'000u);
      EXPECT_GE(frame.encodeMs, 0);
      EXPECT_TRUE(test::fourByteStartCodesOnly(frame.annexBData));
      bool key = i == 0 || i == 6;
      EXPECT_EQ(frame.isKeyframe, key);
      std::vector<int> types = test::nalTypes(frame.annexBData, c.produced);
      bool parameterSets =
          std::any_of(types.begin(), types.end(), [&](int t) { return test::isParameterSet(t, c.produced); });
      EXPECT_EQ(parameterSets, key);
      if (key) {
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
    ASSERT_EQ(decoded.size(), pictures.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) EXPECT_GT(test::lumaPsnr(*pictures[i], decoded[i]), 35) << i;
  }
}

TEST(VideoEncoderTest, HevcBeyondWhatSoftwareHoldsIsServedAsH264High) {
  Encoder e;
  e.encoder.configure(VideoCodec::hevc420, 20000, 60);
  encodeNow(e, test::movingPicture(1920, 1080, 0), at(0ms));
  encodeNow(e, test::movingPicture(1920, 1080, 1), at(16ms));
  std::vector<EncodedFrame> frames = e.collected.waitFor(2);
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
  encodeNow(e, next, at(32ms));
  EncodedFrame third = e.collected.waitFor(3).back();
  EXPECT_EQ(third.codec, VideoCodec::hevc420);
  EXPECT_TRUE(third.isKeyframe);
  EXPECT_EQ(third.frameId, 3u);
}

TEST(VideoEncoderTest, SettingsOutOfRangeAreClampedAndTinyPicturesDropped) {
  Encoder e;
  e.encoder.configure(VideoCodec::h264420, 100, 200);
  VideoEncoder::State state = e.encoder.state();
  EXPECT_EQ(state.bitrateKbps, 300);
  EXPECT_EQ(state.maxFps, 120);
  e.encoder.configure(VideoCodec::h264420, 250000, 10);
  state = e.encoder.state();
  EXPECT_EQ(state.bitrateKbps, 100000);
  EXPECT_EQ(state.maxFps, 15);

  encodeNow(e, test::movingPicture(63, 1080, 0), at(0ms));
  encodeNow(e, test::movingPicture(1080, 63, 0), at(0ms));
  encodeNow(e, test::movingPicture(64, 64, 0), at(5ms));
  EncodedFrame frame = e.collected.waitFor(1).front();
  EXPECT_EQ(frame.width, 64);
  EXPECT_EQ(frame.ptsUs, 5000u);
  EXPECT_EQ(e.encoder.state().encoderName, "libx264");
}

TEST(VideoEncoderTest, RateControlFollowsTheBitrateAndKeepsKeyFramesWithinOneVideoFrame) {
  VideoEncoder::RateControl low = VideoEncoder::rateControlFor(300, 60);
  EXPECT_EQ(low.bitRate, 300'000);
  EXPECT_EQ(low.maxRate, 56'250 * 8);  // kbit/s x 187.5 bytes per second
  EXPECT_EQ(low.bufferBits, 56'250 * 8);
  EXPECT_EQ(low.keyFrameInterval, 36'000);
  VideoEncoder::RateControl floor = VideoEncoder::rateControlFor(298, 15);
  EXPECT_EQ(floor.maxRate, 56'000 * 8);
  VideoEncoder::RateControl high = VideoEncoder::rateControlFor(100000, 120);
  EXPECT_EQ(high.maxRate, 150'000'000);
  EXPECT_LT(high.bufferBits, static_cast<std::int64_t>(VideoFragmentWriter::maxFrameBytes) * 8);

  // The worst case: a still, detailed screen lets the quantiser fall to its
  // floor (the frames after the first cost nothing), and then a key frame is
  // asked for at the highest bitrate.
  Encoder e;
  e.encoder.configure(VideoCodec::h264420, 100000, 60);
  std::shared_ptr<platform::VideoPicture> detail = test::noisePicture(2560, 1440, 1);
  for (int i = 0; i < 40; ++i) encodeNow(e, detail, at(i * 16ms));
  e.collected.waitFor(40);
  e.encoder.requestIdr();
  encodeNow(e, detail, at(40 * 16ms));
  EncodedFrame key = e.collected.waitFor(41).back();
  EXPECT_TRUE(key.isKeyframe);
  EXPECT_LE(key.annexBData.size(), VideoFragmentWriter::maxFrameBytes);
  EXPECT_LE(e.collected.frames().front().annexBData.size(), VideoFragmentWriter::maxFrameBytes);
}

TEST(VideoEncoderTest, ANewBitrateForTheSameCodecChangesTheRunningSessionWithoutAKeyFrame) {
  Encoder e;
  e.encoder.configure(VideoCodec::h264420, 20000, 30);
  for (int i = 0; i < 12; ++i) encodeNow(e, test::noisePicture(640, 360, i), at(i * 33ms));
  e.collected.waitFor(12);
  e.encoder.configure(VideoCodec::h264420, 1000, 30);
  for (int i = 12; i < 24; ++i) encodeNow(e, test::noisePicture(640, 360, i), at(i * 33ms));
  std::vector<EncodedFrame> frames = e.collected.waitFor(24);
  auto averageSize = [&](int from, int to) {
    std::size_t total = 0;
    for (int i = from; i < to; ++i) total += frames[i].annexBData.size();
    return total / static_cast<std::size_t>(to - from);
  };
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_FALSE(frames[i].isKeyframe) << i;
  EXPECT_LT(averageSize(18, 24), averageSize(4, 12) / 4);
}

TEST(VideoEncoderTest, ACodecOrSizeChangeStartsANewSessionWithAKeyFrameAndIdsGoOn) {
  Encoder e;
  std::vector<std::shared_ptr<platform::VideoPicture>> pictures;
  for (int i = 0; i < 5; ++i) pictures.push_back(test::movingPicture(640, 360, i));
  pictures.push_back(test::movingPicture(320, 240, 5));
  e.encoder.configure(VideoCodec::h264420, 4000, 30);
  for (int i = 0; i < 2; ++i) encodeNow(e, pictures[i], at(i * 33ms));
  encodeAcross(
      e, pictures[2], at(2 * 33ms), [&] { e.encoder.configure(VideoCodec::hevc420, 4000, 30); }, pictures[3],
      at(3 * 33ms));
  for (int i = 4; i < 6; ++i) encodeNow(e, pictures[i], at(i * 33ms));
  std::vector<EncodedFrame> frames = e.collected.waitFor(6);
  std::vector<bool> keys;
  for (const EncodedFrame& frame : frames) keys.push_back(frame.isKeyframe);
  EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false, true}));
  EXPECT_EQ(frames[3].codec, VideoCodec::hevc420);
  EXPECT_EQ(test::nalTypes(frames[3].annexBData, VideoCodec::hevc420).front(), 32);
  EXPECT_EQ(frames[5].width, 320);
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].frameId, i + 1);
}

TEST(VideoEncoderTest, AKeyFrameAskedForOnAStillScreenSendsTheLastPictureAgain) {
  Encoder e;
  e.encoder.configure(VideoCodec::h264420, 4000, 60);
  std::shared_ptr<platform::VideoPicture> still = test::movingPicture(640, 360, 3);
  encodeNow(e, still, at(0ms));
  encodeNow(e, still, at(16ms));
  e.collected.waitFor(2);
  // No new picture comes: the screen did not change.
  e.encoder.requestIdr();
  std::vector<EncodedFrame> frames = e.collected.waitFor(3);
  EXPECT_TRUE(frames[2].isKeyframe);
  EXPECT_GT(frames[2].ptsUs, frames[1].ptsUs);
  std::vector<std::vector<std::uint8_t>> decoded = test::decodeLuma({frames[2]});
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_GT(test::lumaPsnr(*still, decoded[0]), 35);
}

TEST(VideoEncoderTest, PresentationTimesInMicrosecondsWithoutNegativeOrUnknownOnes) {
  Encoder e;
  e.encoder.configure(VideoCodec::h264420, 2000, 30);
  encodeNow(e, test::movingPicture(128, 128, 0), std::nullopt);
  encodeNow(e, test::movingPicture(128, 128, 1), at(-5ms));
  encodeNow(e, test::movingPicture(128, 128, 2), std::chrono::nanoseconds(1'500'000'999));
  std::vector<EncodedFrame> frames = e.collected.waitFor(3);
  EXPECT_EQ(frames[0].ptsUs, 0u);
  EXPECT_EQ(frames[1].ptsUs, 0u);
  EXPECT_EQ(frames[2].ptsUs, 1'500'000u);
}

TEST(VideoEncoderTest, WhenNoEncoderOpensEachIsNamedAndPicturesAreDropped) {
  Encoder e;
  e.encoder.configure(VideoCodec::hevc420, 2000, 30);
  // 4:2:0 needs even sides: neither encoder takes this picture.
  encodeNow(e, test::movingPicture(129, 96, 0), at(0ms));
  encodeNow(e, test::movingPicture(129, 96, 1), at(33ms));
  encodeNow(e, test::movingPicture(128, 96, 2), at(66ms));
  EncodedFrame frame = e.collected.waitFor(1).front();
  EXPECT_EQ(frame.width, 128);
  EXPECT_EQ(frame.frameId, 1u);
  std::vector<std::string> notes = e.collected.notes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].rfind("libx265: opening failed (", 0), 0u) << notes[0];
  EXPECT_NE(notes[0].find("; trying libx264 (H.264 High)"), std::string::npos) << notes[0];
  EXPECT_EQ(notes[1].rfind("libx264: opening failed (", 0), 0u) << notes[1];
  EXPECT_NE(notes[1].find("; no encoder left for 129x96"), std::string::npos) << notes[1];
}

TEST(VideoEncoderTest, APictureWaitingForTheEncoderIsReplacedByANewerOne) {
  Encoder e;
  e.encoder.configure(VideoCodec::h264420, 4000, 60);
  // The first frame keeps the encoder busy while four more pictures come.
  e.collected.hold();
  e.encoder.encode(test::movingPicture(320, 240, 0), at(0ms));
  while (e.collected.frames().empty() && !e.collected.waiting()) std::this_thread::yield();
  for (int i = 1; i <= 4; ++i) e.encoder.encode(test::movingPicture(320, 240, i), at(i * 16ms));
  e.collected.release();
  e.encoder.state();
  std::vector<EncodedFrame> frames = e.collected.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].ptsUs, 0u);
  // Only the newest was encoded after it, as the frame right after.
  EXPECT_EQ(frames[1].ptsUs, 64'000u);
  EXPECT_EQ(frames[1].frameId, 2u);
}

// Dense black strokes on white, as small text is: what a stream at a
// modest bitrate leaves soft in the frame that first shows it.
std::shared_ptr<platform::VideoPicture> textPicture(int width, int height) {
  auto picture = std::make_shared<platform::VideoPicture>(platform::PictureFormat::i420, width, height);
  for (int plane = 0; plane < 3; ++plane)
    for (int y = 0; y < picture->planeHeight(plane); ++y)
      std::memset(picture->plane(plane) + y * picture->stride(plane), plane == 0 ? 235 : 128,
                  static_cast<std::size_t>(picture->planeWidth(plane)));
  std::uint32_t state = 5;
  auto next = [&] { return (state = state * 1664525u + 1013904223u) >> 8; };
  for (int top = 0; top + 13 <= height; top += 15)
    for (int left = 0; left + 8 <= width; left += 7)
      for (int stroke = 0; stroke < 6; ++stroke) {
        const int x = left + static_cast<int>(next() % 6), y = top + static_cast<int>(next() % 12);
        const bool across = next() % 2 != 0;
        for (int i = 0, length = 2 + static_cast<int>(next() % 6); i < length; ++i) {
          const int px = across ? x + i : x, py = across ? y : y + i;
          if (px < width && py < height) picture->plane(0)[py * picture->stride(0) + px] = 16;
        }
      }
  return picture;
}

TEST(VideoEncoderTest, AStillPictureIsRefinedTowardsItsSource) {
  // A change, then text that stays. At 8 Mbit/s the frame that first shows
  // the text leaves it far from its source; the passes over the still
  // picture bring it close.
  Encoder e(true);
  e.encoder.configure(VideoCodec::h264420, 8000, 30);
  encodeNow(e, test::movingPicture(1280, 720, 0), at(0ms));
  std::shared_ptr<platform::VideoPicture> text = textPicture(1280, 720);
  encodeNow(e, text, at(33ms));
  // Two seconds' worth of passes at 30 frames a second, and no more.
  std::vector<EncodedFrame> frames = e.collected.waitFor(2 + 60);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(e.collected.frames().size(), 2u + 60u);
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_FALSE(frames[i].isKeyframe) << i;
  std::vector<std::vector<std::uint8_t>> decoded = test::decodeLuma(frames);
  ASSERT_EQ(decoded.size(), frames.size());
  EXPECT_LT(test::lumaPsnr(*text, decoded[1]), 35);
  EXPECT_GE(test::lumaPsnr(*text, decoded.back()), 40);
}

TEST(VideoEncoderTest, ANewPictureEndsTheRefinementOfTheLastOne) {
  Encoder e(true);
  e.encoder.configure(VideoCodec::h264420, 8000, 30);
  encodeNow(e, textPicture(640, 360), at(0ms));
  // The passes begin once the picture was still for three frame intervals.
  e.collected.waitFor(3);
  encodeNow(e, test::movingPicture(640, 360, 1), at(5s));
  const std::size_t upTo = e.collected.frames().size();
  // Then only the new picture's own passes follow: the last one's ended.
  std::vector<EncodedFrame> frames = e.collected.waitFor(upTo + 60);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(e.collected.frames().size(), upTo + 60);
  EXPECT_EQ(frames[upTo - 1].ptsUs, 5'000'000u);
}

}  // namespace
}  // namespace varnox
