/*
 * Checks how the units of an Annex-B frame are sorted: parameter sets are stored, SEI is dropped,
 * and the other units are forwarded in their order. The stored sets last from one call of sort to
 * the next until they are forgotten, and each call says whether it changed them and whether the
 * data held no unit. The tests build frames from tiny hand-made units, where only the type in the
 * header matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "viewer/session/StreamParameterSets.hpp"

namespace varnox {
namespace {

Bytes annexB(const std::vector<Bytes>& units) {
  Bytes out;
  for (const Bytes& unit : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

// Views are copied into owned bytes so that the lists compare by content.
std::vector<Bytes> copies(const std::vector<ByteView>& views) {
  std::vector<Bytes> out;
  for (ByteView view : views) out.emplace_back(view.begin(), view.end());
  return out;
}

// An HEVC unit header of the given type, then a byte of payload.
Bytes hevc(int type, std::uint8_t payload = 0xAA) { return {static_cast<std::uint8_t>(type << 1), 0x01, payload}; }

TEST(StreamParameterSetsTest, H264KeepsItsSetsDropsSeiAndForwardsEverythingElseInOrder) {
  StreamParameterSets sets;
  std::vector<ByteView> forwarded;
  // The low five bits of the first byte are the type: 7 and 8 for the sets, 6 for SEI, 5 for the
  // IDR slice and 9 for the delimiter.
  Bytes sps = {0x67, 0x42}, pps = {0x68, 0xCE}, sei = {0x06, 0x05}, idr = {0x65, 0x88}, aud = {0x09, 0xF0};
  Bytes data = annexB({aud, sps, pps, sei, idr});
  StreamParameterSets::Sorted sorted = sets.sort(VideoCodec::h264420, data, forwarded);
  EXPECT_FALSE(sorted.empty);
  EXPECT_TRUE(sorted.changed);
  EXPECT_EQ(copies(forwarded), (std::vector<Bytes>{aud, idr}));
  EXPECT_TRUE(sets.complete(VideoCodec::h264420));
  EXPECT_FALSE(sets.complete(VideoCodec::hevc420));
  EXPECT_EQ(copies(sets.inDecoderOrder(VideoCodec::h264420)), (std::vector<Bytes>{sps, pps}));
}

TEST(StreamParameterSetsTest, HevcForwardsTypes35To38AndDropsBothSeiKinds) {
  StreamParameterSets sets;
  std::vector<ByteView> forwarded;
  // 32 to 34 are the parameter sets and 39 and 40 the two SEI kinds. 19 and 1 are slices, of a key
  // frame and of an ordinary one.
  std::vector<Bytes> units = {hevc(32), hevc(33), hevc(34), hevc(35), hevc(36), hevc(37),
                              hevc(38), hevc(39), hevc(40), hevc(19), hevc(1)};
  Bytes data = annexB(units);
  sets.sort(VideoCodec::hevc444, data, forwarded);
  EXPECT_EQ(copies(forwarded), (std::vector<Bytes>{hevc(35), hevc(36), hevc(37), hevc(38), hevc(19), hevc(1)}));
  EXPECT_EQ(copies(sets.inDecoderOrder(VideoCodec::hevc444)), (std::vector<Bytes>{hevc(32), hevc(33), hevc(34)}));
}

TEST(StreamParameterSetsTest, OnlyNewOrDifferentBytesCountAsAChangeAndTheLastCopyWins) {
  StreamParameterSets sets;
  std::vector<ByteView> forwarded;
  Bytes first = annexB({hevc(32), hevc(33), hevc(34)});
  EXPECT_TRUE(sets.sort(VideoCodec::hevc420, first, forwarded).changed);
  EXPECT_FALSE(sets.sort(VideoCodec::hevc420, first, forwarded).changed);
  // Two units of type 33 in one frame, both unlike the stored one. The second must win, and it is
  // found at index 1 because the order is 32, 33, 34.
  Bytes twoCopies = annexB({hevc(33, 0x01), hevc(33, 0x02)});
  EXPECT_TRUE(sets.sort(VideoCodec::hevc420, twoCopies, forwarded).changed);
  EXPECT_EQ(copies(sets.inDecoderOrder(VideoCodec::hevc420))[1], hevc(33, 0x02));
  sets.forget();
  EXPECT_FALSE(sets.complete(VideoCodec::hevc420));
}

TEST(StreamParameterSetsTest, StartCodesOfBothLengthsSplitAndStrayBytesAreNoUnits) {
  struct Case {
    Bytes data;
    std::vector<Bytes> forwarded;
    bool empty;
  };
  // In the second case two start codes meet, and the nothing between them is no unit. In the
  // third, the bytes before the first start code are skipped. In the fifth, the zeros after 0x41
  // belong to the next start code, which has no unit behind it. Data counts as empty only where no
  // unit is found at all.
  const std::vector<Case> cases = {
      {{0, 0, 0, 1, 0x41, 0, 0, 1, 0x42}, {{0x41}, {0x42}}, false},
      {{0, 0, 1, 0, 0, 1, 0x41}, {{0x41}}, false},
      {{0x55, 0x66, 0, 0, 1, 0x41}, {{0x41}}, false},
      {{0x41, 0x42, 0x43}, {}, true},
      {{0, 0, 0, 1, 0x41, 0, 0, 0, 1}, {{0x41}}, false},
      {{}, {}, true},
  };
  for (const Case& c : cases) {
    StreamParameterSets sets;
    std::vector<ByteView> forwarded;
    StreamParameterSets::Sorted sorted = sets.sort(VideoCodec::h264420, c.data, forwarded);
    EXPECT_EQ(copies(forwarded), c.forwarded);
    EXPECT_EQ(sorted.empty, c.empty);
  }
}

}  // namespace
}  // namespace varnox
