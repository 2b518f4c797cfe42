/*
 * Feeds encoded frames one by one into the decode state and compares the order of what it reports:
 * pictures, requests for a key frame, or a fallback to another codec. Each test picks a stream,
 * then decodes its frames whole, stripped of their parameter sets, with cut slices or with foreign
 * bytes. The callbacks write into one shared list, which a test takes and empties before its next
 * step. Everything runs on the test's own thread, so the reports are complete when decode returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/viewer/session/StreamFrames.hpp"
#include "viewer/session/VideoDecodeState.hpp"

namespace varnox {
namespace {

using test::TestCodec;

// What the decoder reported, in order: "picture", "idr" or "fallback:<codec>".
struct Reports {
  std::vector<std::string> events;
  std::vector<DecodedFrame> pictures;

  // The callbacks keep a pointer to this object, so it must neither move nor be destroyed while
  // they are in use.
  VideoDecoderCallbacks callbacks() {
    return {[this](DecodedFrame frame) {
              events.push_back("picture");
              pictures.push_back(std::move(frame));
            },
            [this] { events.push_back("idr"); },
            [this](VideoCodec codec) { events.push_back("fallback:" + std::string(rawValue(codec))); }};
  }
  // Empties the events only. The pictures pile up until a test clears them.
  std::vector<std::string> take() { return std::exchange(events, {}); }
};

using Events = std::vector<std::string>;

class DecodeStateTest : public testing::Test {
 protected:
  // Makes eight frames. The tests count on frame 0 being a key frame with its sets even when
  // `keyFrames` does not list it.
  void useStream(TestCodec codec, std::vector<int> keyFrames = {}) {
    codec_ = test::videoCodecOf(codec);
    test::TestStreamOptions options;
    options.codec = codec;
    options.keyFrames = std::move(keyFrames);
    stream_ = test::makeTestStream(options, 8);
    frames_ = test::reassembledStream(stream_, codec_);
  }
  ReassembledVideoFrame frame(int index) const { return frames_[index]; }
  // Keeps the header of frame `index` but takes the bytes and the key flag from the caller, so the
  // flag can be made to disagree with the content.
  ReassembledVideoFrame withData(int index, Bytes data, bool key) const {
    ReassembledVideoFrame out = frames_[index];
    out.data = std::move(data);
    out.isKeyframe = key;
    return out;
  }
  // Frame `index` without the parameter sets it carries.
  ReassembledVideoFrame bare(int index) const {
    return withData(index, test::unitsOf(codec_, frames_[index].data, false, true), frames_[index].isKeyframe);
  }
  ReassembledVideoFrame broken(int index) const {
    return withData(index, test::brokenSlices(codec_, frames_[index].data), frames_[index].isKeyframe);
  }
  void decode(const ReassembledVideoFrame& frame) { state_.decode(frame, callbacks_); }

  VideoCodec codec_ = VideoCodec::h264420;
  test::TestStream stream_;
  std::vector<ReassembledVideoFrame> frames_;
  Reports reports_;
  // Built from reports_, which therefore has to be declared above it.
  VideoDecoderCallbacks callbacks_ = reports_.callbacks();
  VideoDecodeState state_{2};
};

TEST_F(DecodeStateTest, AKeyFrameWithItsSetsStartsTheStreamAndEveryFrameAfterItDecodes) {
  for (TestCodec codec : {TestCodec::h264, TestCodec::hevc420, TestCodec::hevc444}) {
    SCOPED_TRACE(static_cast<int>(codec));
    // A fresh state for each codec, so that no sets or errors carry over from the round before.
    state_ = VideoDecodeState(2);
    useStream(codec);
    for (int i = 0; i < 8; ++i) decode(frame(i));
    EXPECT_EQ(reports_.take(), Events(8, "picture"));
    EXPECT_FALSE(state_.waitingForKeyframe());
  }
}

TEST_F(DecodeStateTest, APictureCarriesTheSizeTheTimeAndTheRangeFlagOfItsFrame) {
  useStream(TestCodec::h264);
  ReassembledVideoFrame announced = frame(0);
  announced.width = 1000;
  announced.height = 500;
  announced.ptsUs = 123456789;
  announced.fullRangeBT709 = true;
  decode(announced);
  ASSERT_EQ(reports_.pictures.size(), 1u);
  const DecodedFrame& picture = reports_.pictures[0];
  // The announced size, time and range flag come from the header, while the picture itself keeps
  // what the stream says: 320 wide and limited range.
  EXPECT_EQ(picture.width, 1000);
  EXPECT_EQ(picture.height, 500);
  EXPECT_EQ(picture.ptsUs, 123456789u);
  EXPECT_TRUE(picture.fullRangeBT709);
  EXPECT_EQ(picture.picture->width(), 320);
  EXPECT_EQ(picture.picture->range(), platform::ColorRange::limited);
}

TEST_F(DecodeStateTest, AFirstFrameThatIsNoKeyFrameBuildsTheSessionFromItsSetsAndAsksForAKeyFrame) {
  useStream(TestCodec::h264);
  Bytes sets = test::unitsOf(codec_, frames_[0].data, true, false);
  Bytes delta = test::unitsOf(codec_, frames_[3].data, false, true);
  // The sets of frame 0 followed by the slices of frame 3. That is enough to open a decoder, but
  // the frame refers to pictures that were never decoded.
  sets.insert(sets.end(), delta.begin(), delta.end());
  decode(withData(3, sets, false));
  EXPECT_EQ(reports_.take(), Events{"idr"});
  EXPECT_TRUE(state_.hasSession());
  EXPECT_TRUE(state_.waitingForKeyframe());
}

TEST_F(DecodeStateTest, MissingParameterSetsAskForAKeyFrameOnlyWhileOneIsAwaited) {
  useStream(TestCodec::hevc420);
  // A key frame, but no sets have been seen yet, so no session can be made and a new key frame is
  // the only way on.
  decode(bare(0));
  EXPECT_EQ(reports_.take(), Events{"idr"});
  EXPECT_FALSE(state_.hasSession());
  decode(frame(0));
  decode(frame(1));
  EXPECT_EQ(reports_.take(), (Events{"picture", "picture"}));
}

TEST_F(DecodeStateTest, RepeatedSetsKeepTheSessionAndItsReferences) {
  // Had the session been made again, the delta frame would lack its reference.
  useStream(TestCodec::h264);
  decode(frame(0));
  Bytes sets = test::unitsOf(codec_, frames_[0].data, true, false);
  Bytes delta = test::unitsOf(codec_, frames_[1].data, false, true);
  sets.insert(sets.end(), delta.begin(), delta.end());
  // The sets are the same bytes as those in use, so they must count as no change.
  decode(withData(1, sets, false));
  EXPECT_EQ(reports_.take(), (Events{"picture", "picture"}));
}

TEST_F(DecodeStateTest, SetsOfANewSizeMidStreamRebuildTheSessionAndItsPicturesHaveTheNewSize) {
  for (TestCodec codec : {TestCodec::h264, TestCodec::hevc420}) {
    SCOPED_TRACE(static_cast<int>(codec));
    state_ = VideoDecodeState(2);
    useStream(codec);
    test::TestStreamOptions larger;
    larger.codec = codec;
    larger.width = 640;
    larger.height = 360;
    // The headers of these frames still say 320x240, so the 640x360 checked below can only come
    // from the new sets in the stream.
    std::vector<ReassembledVideoFrame> after = test::reassembledStream(test::makeTestStream(larger, 3), codec_);
    decode(frame(0));
    decode(frame(1));
    for (const ReassembledVideoFrame& next : after) decode(next);
    EXPECT_EQ(reports_.take(), Events(5, "picture"));
    ASSERT_EQ(reports_.pictures.size(), 5u);
    EXPECT_EQ(reports_.pictures[1].picture->width(), 320);
    for (std::size_t i = 2; i < 5; ++i) {
      EXPECT_EQ(reports_.pictures[i].picture->width(), 640);
      EXPECT_EQ(reports_.pictures[i].picture->height(), 360);
    }
    // Taking the events leaves the pictures, and the next codec would then count ten instead of
    // five.
    reports_.pictures.clear();
  }
}

TEST_F(DecodeStateTest, AFrameOfAnotherCodecForgetsTheSetsAndWaitsForAKeyFrame) {
  useStream(TestCodec::h264);
  decode(frame(0));
  ReassembledVideoFrame other = bare(1);
  // Only the label changes and the bytes stay H.264. The change of codec alone must end the
  // session.
  other.codec = VideoCodec::hevc420;
  decode(other);
  EXPECT_EQ(reports_.take(), (Events{"picture", "idr"}));
  EXPECT_FALSE(state_.hasSession());
  // The earlier sets are gone: the same codec's frame without sets cannot start again.
  decode(bare(0));
  EXPECT_EQ(reports_.take(), Events{"idr"});
}

TEST_F(DecodeStateTest, TwoFailuresDropTheSessionAndTheNextKeyFrameRebuildsItFromTheStoredSets) {
  useStream(TestCodec::h264, {5});
  decode(frame(0));
  // The first failure: it asks for a key frame and starts the wait, but one error still leaves the
  // session in place.
  decode(broken(1));
  EXPECT_TRUE(state_.hasSession());
  // Once a failure has made it wait, only a key frame reaches the decoder.
  decode(withData(0, test::brokenSlices(codec_, frames_[0].data), true));
  EXPECT_FALSE(state_.hasSession());
  EXPECT_EQ(state_.consecutiveErrors(), 2);
  // Frame 3 is no key frame, so it is turned away with another request. Frame 5 is one, and
  // although its own sets are stripped, the stored ones bring the session back.
  decode(bare(3));
  decode(bare(5));
  // In order: frame 0, the two failures, the refused frame 3, then frame 5. The picture also sets
  // the error count back to 0.
  EXPECT_EQ(reports_.take(), (Events{"picture", "idr", "idr", "idr", "picture"}));
  EXPECT_EQ(state_.consecutiveErrors(), 0);
  EXPECT_FALSE(state_.waitingForKeyframe());
}

TEST_F(DecodeStateTest, FailuresAskForKeyFramesAndFromTheThirdOnA444StreamForTheFallback) {
  struct Case {
    TestCodec codec;
    Events expected;
  };
  // After the picture come four failures. On 4:4:4 the first two ask for a key frame, and the
  // third and fourth name hevc_420 instead. The other codecs have no fallback and go on asking.
  for (const Case& c : {Case{TestCodec::hevc444, {"picture", "idr", "idr", "fallback:hevc_420", "fallback:hevc_420"}},
                        Case{TestCodec::hevc420, {"picture", "idr", "idr", "idr", "idr"}},
                        Case{TestCodec::h264, {"picture", "idr", "idr", "idr", "idr"}}}) {
    SCOPED_TRACE(static_cast<int>(c.codec));
    state_ = VideoDecodeState(2);
    useStream(c.codec);
    decode(frame(0));
    // Broken key frames: they pass the key-frame gate and fail in the decoder.
    for (int i = 0; i < 4; ++i) decode(withData(0, test::brokenSlices(codec_, frames_[0].data), true));
    EXPECT_EQ(reports_.take(), c.expected);
  }
}

TEST_F(DecodeStateTest, SetsThatOpenNoDecoderFallBackOn444AndAreRetriedSilentlyOtherwise) {
  // The header bytes give the types 32, 33 and 34, so all three sets are there and the attempt to
  // open a decoder is made. It is the content that fails.
  const Bytes brokenHevcSets = {0, 0,    0,    1,    0x40, 0x01, 0xff, 0xff, 0xff, 0,    0,    0,
                                1, 0x42, 0x01, 0xff, 0xff, 0,    0,    0,    1,    0x44, 0x01, 0xff};
  useStream(TestCodec::hevc444);
  decode(withData(0, brokenHevcSets, true));
  EXPECT_EQ(reports_.take(), Events{"fallback:hevc_420"});

  state_ = VideoDecodeState(2);
  useStream(TestCodec::hevc420);
  decode(withData(0, brokenHevcSets, true));
  // Without sets of its own, this key frame is tried with the stored broken ones. That fails as
  // well, and neither attempt reports anything.
  decode(bare(0));
  EXPECT_EQ(reports_.take(), Events{});
  // Good sets replace the broken ones.
  decode(frame(0));
  EXPECT_EQ(reports_.take(), Events{"picture"});
}

TEST_F(DecodeStateTest, AResetKeepsTheCodecButNeedsTheSetsAgain) {
  useStream(TestCodec::hevc420);
  decode(frame(0));
  state_.reset();
  // Stored sets would have let this key frame decode, so the request for another shows that the
  // reset dropped them.
  decode(bare(0));
  EXPECT_EQ(reports_.take(), (Events{"picture", "idr"}));
  decode(frame(0));
  EXPECT_EQ(reports_.take(), Events{"picture"});
}

TEST_F(DecodeStateTest, DataWithoutUnitsIsIgnoredAndNoiseNeverStopsTheStream) {
  useStream(TestCodec::h264, {6});
  decode(frame(0));
  // Neither empty data nor bytes without a start code hold a unit, so no picture comes and no key
  // frame is asked for.
  decode(withData(1, {}, false));
  decode(withData(1, {0x12, 0x34, 0x56}, false));
  EXPECT_EQ(reports_.take(), Events{"picture"});
  std::uint32_t seed = 7;
  for (int i = 0; i < 20; ++i) {
    Bytes noise(200);
    // A fixed seed gives the same noise on each run. The top byte is used because the low bits of
    // such a generator repeat after short periods.
    for (auto& byte : noise) byte = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
    // A start code in front makes the noise count as a unit, so it is not ignored like the data
    // above.
    noise[0] = noise[1] = noise[2] = 0;
    noise[3] = 1;
    // Every second frame claims to be a key frame, so that noise also gets past the gate while the
    // state is waiting for one.
    decode(withData(1, noise, i % 2 == 0));
  }
  // What the noise leads to is left open. Only the recovery at key frame 6, and frame 7 which
  // builds on it, is checked.
  reports_.take();
  decode(frame(6));
  decode(frame(7));
  EXPECT_EQ(reports_.take(), (Events{"picture", "picture"}));
}

}  // namespace
}  // namespace varnox
