/*
 * Tests how an encoded frame is cut into numbered fragments and how XOR parity is built over
 * groups of them. Small frames are compared with literal bytes, a table covers the counts at the
 * limits, and a last test rebuilds each parity packet from its fragments. Each packet repeats the
 * frame's header fields, so its bytes are checked along with the payload.
 */
#include <gtest/gtest.h>

#include "core/base/ByteOrder.hpp"
#include "core/media/VideoFragmentWriter.hpp"
#include "tests/core/media/VideoPackets.hpp"
#include "tests/support/HexBytes.hpp"

namespace varnox {
namespace {

using test::frameBytes;
using test::hex;

const VideoFrameHeader header{.frameId = 0x01020304,
                              .codec = VideoCodec::h264420,
                              .isKeyframe = true,
                              .fullRangeBT709 = true,
                              .width = 1920,
                              .height = 1080,
                              .ptsUs = 0x1122334455667788};

TEST(VideoFragmentWriterTest, FragmentAndParityHeadersAgainstLiteralBytes) {
  const Bytes frame = hex("A1A2A3 B1B2B3 C1");
  // Groups of 3 with at most 3 payload bytes each: the 7-byte frame splits into 3, 3 and 1.
  std::optional<VideoFragmentWriter> writer = VideoFragmentWriter::make(header, frame, 3, 3);
  ASSERT_TRUE(writer);
  ASSERT_EQ(writer->fragmentCount(), 3u);
  ASSERT_EQ(writer->parityCount(), 1u);
  // Frame id, index, count, codec, flags, width, height and timestamp take 22 bytes. 0780 is 1920
  // and 0438 is 1080.
  EXPECT_EQ(writer->fragment(0), hex("01020304 0000 0003 03 03 0780 0438 1122334455667788 A1A2A3"));
  EXPECT_EQ(writer->fragment(2), hex("01020304 0002 0003 03 03 0780 0438 1122334455667788 C1"));
  // Lengths 3, 3, 1 XOR to 1; parity is as long as the longest fragment.
  EXPECT_EQ(writer->parity(0), hex("01020304 0000 0003 0003 03 03 0780 0438 1122334455667788 0001 "
                                   "D11010"));

  VideoFrameHeader plain = header;
  plain.isKeyframe = false;
  plain.fullRangeBT709 = false;
  // Codec and flags now encode as 01 and 00. The empty frame still gives one fragment, which is
  // just the header.
  plain.codec = VideoCodec::hevc444;
  EXPECT_EQ(VideoFragmentWriter::make(plain, {}, 4)->fragment(0),
            hex("01020304 0000 0001 01 00 0780 0438 1122334455667788"));
}

TEST(VideoFragmentWriterTest, CutsIntoFragmentsOf1140AndGroupsParity) {
  struct Case {
    std::size_t frameBytes;
    std::size_t groupSize;
    std::size_t fragments;
    std::size_t parity;
    std::size_t lastFragment;
  };
  // 10,000 = 8 * 1140 + 880, hence nine fragments. Group sizes 0 and 1 give no parity. 2,334,720
  // is exactly 2048 * 1140; groups of 5 make 409 full ones and a last one of 3, so 410.
  const Case cases[] = {
      {10'000, 4, 9, 2, 880},  // groups 0-3 and 4-7; the lone fragment 8 gets none
      {10'000, 3, 9, 3, 880}, {10'000, 1, 9, 0, 880},  {10'000, 0, 9, 0, 880},          {10'000, 8, 9, 1, 880},
      {10'000, 9, 9, 1, 880}, {10'000, 20, 9, 1, 880}, {1'140, 4, 1, 0, 1140},  // one fragment never gets parity
      {1'141, 4, 2, 1, 1},    {0, 4, 1, 0, 0},         {2'334'720, 5, 2048, 410, 1140},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frameBytes << " bytes, groups of " << c.groupSize);
    const Bytes frame = frameBytes(1, c.frameBytes);
    std::optional<VideoFragmentWriter> writer = VideoFragmentWriter::make(header, frame, c.groupSize);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->fragmentCount(), c.fragments);
    EXPECT_EQ(writer->parityCount(), c.parity);
    Bytes joined;
    for (std::size_t i = 0; i < writer->fragmentCount(); ++i) {
      Bytes fragment = writer->fragment(i);
      ASSERT_LE(fragment.size(), 22u + 1140u);
      joined.insert(joined.end(), fragment.begin() + 22, fragment.end());
      if (i + 1 == writer->fragmentCount()) {
        EXPECT_EQ(fragment.size() - 22, c.lastFragment);
      }
    }
    EXPECT_EQ(joined, frame);
  }
  // One byte more than 2048 full fragments hold, so no writer is made. The next line reaches the
  // same limit with 2049 one-byte fragments.
  EXPECT_FALSE(VideoFragmentWriter::make(header, frameBytes(1, 2'334'721), 4));
  EXPECT_FALSE(VideoFragmentWriter::make(header, frameBytes(1, 2049), 4, 1));
}

TEST(VideoFragmentWriterTest, ParityIsTheXorOfTheGroupPaddedToItsLongestFragment) {
  const Bytes frame = frameBytes(7, 10'000);
  std::optional<VideoFragmentWriter> writer = VideoFragmentWriter::make(header, frame, 3);
  ASSERT_TRUE(writer);
  for (std::size_t g = 0; g < writer->parityCount(); ++g) {
    Bytes parity = writer->parity(g);
    // A parity header is 26 bytes: the fragment header's 22, plus two for the extra group field
    // and two for the XOR of the lengths.
    ByteView body = ByteView(parity).subspan(26);
    Bytes expected(body.size(), 0);
    std::uint16_t lengths = 0;
    const std::size_t end = std::min<std::size_t>(3 * g + 3, writer->fragmentCount());
    for (std::size_t i = 3 * g; i < end; ++i) {
      Bytes fragment = writer->fragment(i);
      // XORing the lengths lets a receiver work out the size of one lost fragment. In the last
      // group 1140 ^ 1140 ^ 880 gives 880.
      lengths ^= static_cast<std::uint16_t>(fragment.size() - 22);
      // A shorter fragment adds nothing past its end, which equals padding it with zeros.
      for (std::size_t k = 22; k < fragment.size(); ++k) expected[k - 22] ^= fragment[k];
    }
    EXPECT_EQ(Bytes(body.begin(), body.end()), expected) << "group " << g;
    // Offset 4 holds the group's first fragment index, offset 6 its number of fragments and offset
    // 24 the XORed lengths.
    EXPECT_EQ(readUInt16BE(parity, 4), 3 * g);
    EXPECT_EQ(readUInt16BE(parity, 6), end - 3 * g);
    EXPECT_EQ(readUInt16BE(parity, 24), lengths);
  }
}

}  // namespace
}  // namespace varnox
