/*
 * Encodes short synthetic streams in several codecs, splits each access unit into parameter sets
 * and the remaining units, and runs them through a decoder session. The first key frame's
 * parameter sets open the session; after that only the other units are passed to decode. Pictures
 * are compared with the encoder's sources by signal-to-noise ratio, since the coding is lossy. The
 * split holds views rather than copies, so the stream must outlive it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/video/AnnexB.hpp"
#include "platform/video/VideoDecoderSession.hpp"
#include "tests/platform/video/TestStreamEncoder.hpp"

namespace varnox::platform {
namespace {

using test::TestCodec;

DecoderCodec decoderFor(TestCodec codec) { return codec == TestCodec::h264 ? DecoderCodec::h264 : DecoderCodec::hevc; }

// H.264 keeps the type in the low five bits of the first byte: 7 is a sequence and 8 a picture
// parameter set, so 0x67 gives 7. HEVC keeps six bits above the lowest one, where 32 to 34 are the
// video, sequence and picture sets. The unit must hold at least one byte.
bool isParameterSet(TestCodec codec, ByteView unit) {
  if (codec == TestCodec::h264) {
    int type = unit[0] & 0x1F;
    return type == 7 || type == 8;
  }
  int type = (unit[0] >> 1) & 0x3F;
  return type >= 32 && type <= 34;
}

// An access unit split the way the viewer hands it to the decoder: its
// parameter sets apart from the units that are decoded.
struct SplitUnit {
  std::vector<ByteView> parameterSets;
  std::vector<ByteView> units;
};

SplitUnit split(TestCodec codec, const Bytes& annexB) {
  SplitUnit out;
  for (const NalUnitView& unit : splitAnnexB(annexB))
    (isParameterSet(codec, unit.bytes) ? out.parameterSets : out.units).push_back(unit.bytes);
  return out;
}

// Pools the squared error of all three planes into one mean, so larger planes weigh more. A mean
// squared error of about 20.6 gives the 35 dB the tests ask for. The loops follow the source's
// dimensions, so the decoded picture must have the same size and chroma layout.
double psnr(const DecodedPicture& decoded, const VideoPicture& source) {
  double squares = 0;
  double count = 0;
  for (int plane = 0; plane < 3; ++plane) {
    for (int y = 0; y < source.planeHeight(plane); ++y) {
      for (int x = 0; x < source.planeWidth(plane); ++x) {
        double d =
            decoded.plane(plane)[y * decoded.stride(plane) + x] - source.plane(plane)[y * source.stride(plane) + x];
        squares += d * d;
        count += 1;
      }
    }
  }
  // Identical pictures would divide by zero below, so they get a fixed high score.
  if (squares == 0) return 100;
  return 10 * std::log10(255.0 * 255.0 / (squares / count));
}

std::unique_ptr<VideoDecoderSession> openFor(TestCodec codec, const SplitUnit& unit) {
  std::string whyNot;
  auto session = VideoDecoderSession::open(decoderFor(codec), unit.parameterSets, 4, whyNot);
  // A fatal assertion needs a void function, so this only records the reason; callers must assert
  // on the returned session before using it.
  EXPECT_TRUE(session) << whyNot;
  return session;
}

struct RoundTripCase {
  // Becomes the suffix of the test's name, where GoogleTest takes only letters, digits and
  // underscores.
  const char* name;
  TestCodec codec;
  bool fullRange;
  PictureFormat format;
};

class RoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, EveryUnitGivesItsPictureBackInItsFormatAndRange) {
  const RoundTripCase& c = GetParam();
  test::TestStreamOptions options;
  options.codec = c.codec;
  options.fullRange = c.fullRange;
  test::TestStream stream = test::makeTestStream(options, 12);
  // The session is opened from this frame's parameter sets, so it has to be a key frame.
  ASSERT_TRUE(stream.frames[0].keyFrame);
  SplitUnit first = split(c.codec, stream.frames[0].annexB);
  auto session = openFor(c.codec, first);
  ASSERT_TRUE(session);
  for (std::size_t i = 0; i < stream.frames.size(); ++i) {
    SplitUnit unit = split(c.codec, stream.frames[i].annexB);
    VideoDecoderSession::Result result = session->decode(unit.units, static_cast<std::int64_t>(i));
    // Each call must give its picture at once; a decoder that held pictures back would fail at the
    // first unit.
    ASSERT_EQ(result.outcome, VideoDecoderSession::Outcome::picture) << "picture " << i;
    const DecodedPicture& picture = *result.picture;
    EXPECT_EQ(picture.format(), c.format);
    EXPECT_EQ(picture.range(), c.fullRange ? ColorRange::full : ColorRange::limited);
    EXPECT_EQ(picture.width(), 320);
    EXPECT_EQ(picture.height(), 240);
    EXPECT_GT(psnr(picture, *stream.sources[i]), 35) << "picture " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RoundTripTest,
                         testing::Values(RoundTripCase{"h264", TestCodec::h264, false, PictureFormat::i420},
                                         RoundTripCase{"h264_full", TestCodec::h264, true, PictureFormat::i420},
                                         RoundTripCase{"hevc420", TestCodec::hevc420, false, PictureFormat::i420},
                                         RoundTripCase{"hevc444", TestCodec::hevc444, false, PictureFormat::i444},
                                         RoundTripCase{"hevc444_full", TestCodec::hevc444, true, PictureFormat::i444}),
                         [](const auto& param) { return std::string(param.param.name); });

class DamageTest : public testing::TestWithParam<TestCodec> {};

TEST_P(DamageTest, BrokenUnitsGiveNoPictureAndTheNextKeyFrameRecovers) {
  TestCodec codec = GetParam();
  test::TestStreamOptions options;
  options.codec = codec;
  options.keyFrames = {4};
  test::TestStream stream = test::makeTestStream(options, 6);
  SplitUnit key = split(codec, stream.frames[0].annexB);
  auto session = openFor(codec, key);
  ASSERT_TRUE(session);

  // Every slice cut after its first bytes; then bytes that are no unit at all.
  SplitUnit cut = split(codec, stream.frames[1].annexB);
  // Taking more bytes than a view holds is undefined, hence the minimum.
  for (ByteView& unit : cut.units) unit = unit.first(std::min<std::size_t>(unit.size(), 2));
  // Which of the other outcomes is reported is left open; only a picture would be wrong.
  EXPECT_NE(session->decode(cut.units, 1).outcome, VideoDecoderSession::Outcome::picture);
  const Bytes noise = {0x41, 0x9a, 0x13, 0x77, 0x00, 0x00, 0x05, 0xfe, 0xff, 0x10};
  std::vector<ByteView> noiseUnits = {noise};
  EXPECT_NE(session->decode(noiseUnits, 2).outcome, VideoDecoderSession::Outcome::picture);

  // The parameter sets in this split go unused: the same session has to recover with those it was
  // opened with, from the key frame's slices alone.
  SplitUnit next = split(codec, stream.frames[4].annexB);
  ASSERT_TRUE(stream.frames[4].keyFrame);
  VideoDecoderSession::Result recovered = session->decode(next.units, 4);
  ASSERT_EQ(recovered.outcome, VideoDecoderSession::Outcome::picture);
  EXPECT_GT(psnr(*recovered.picture, *stream.sources[4]), 35);
}

INSTANTIATE_TEST_SUITE_P(Codecs, DamageTest, testing::Values(TestCodec::h264, TestCodec::hevc420));

TEST(VideoDecoderSessionTest, ParameterSetsThatDoNotParseRefuseTheOpen) {
  // The first bytes carry the right types, 7 and 8, so it is the contents behind them that must
  // fail to parse.
  const Bytes sps = {0x67, 0xff, 0xff, 0xff, 0x12};
  const Bytes pps = {0x68, 0x00};
  std::vector<ByteView> sets = {sps, pps};
  std::string whyNot;
  EXPECT_EQ(VideoDecoderSession::open(DecoderCodec::h264, sets, 2, whyNot), nullptr);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // lets further detail follow.
  EXPECT_EQ(whyNot.rfind("h264: the parameter sets do not open a decoder", 0), 0u) << whyNot;
}

}  // namespace
}  // namespace varnox::platform
