#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/media/VideoReassembler.hpp"
#include "tests/core/media/VideoPackets.hpp"
#include "tests/support/RecordPrinters.hpp"

namespace varnox {
namespace {

using test::frameBytes;
using test::frameHeader;
using test::packetise;
using test::PacketisedFrame;

enum class Order {
  asSent,       // fragments, then parity
  shuffled,     // any order within the frame
  parityFirst,  // parity, then the fragments shuffled
  duplicated,   // as sent, with about a third of the packets repeated later within the frame
};

struct Packet {
  bool parity;
  const Bytes* bytes;
};

struct LossCase {
  const char* name;
  std::uint32_t seed;
  std::uint32_t firstFrameId;
  int frames;
  std::size_t maxFrameBytes;
  std::size_t fragmentBytes;
  std::size_t groupSize;
  int lossPercentPerGroup;  // chance that a group loses one of its fragments
  Order order;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

// Every frame is cut by the real writer; each parity group loses at most
// one fragment (a lone last fragment, which has no parity, loses none), and
// the packets of a frame arrive in the case's order. Every frame must then
// come out whole, byte for byte, in order, with every loss rebuilt.
class VideoReassemblerLossTest : public testing::TestWithParam<LossCase> {};

TEST_P(VideoReassemblerLossTest, AtMostOneLossPerGroupLosesNoFrame) {
  const LossCase& c = GetParam();
  std::mt19937 rng(c.seed);
  test::ManualClock time;
  VideoReassembler reassembler(time);
  ReassemblerWindowStats expected;

  for (int n = 0; n < c.frames; ++n) {
    const std::uint32_t id = c.firstFrameId + static_cast<std::uint32_t>(n);
    const std::size_t size = 1 + rng() % c.maxFrameBytes;
    PacketisedFrame f = packetise(frameHeader(id, n % 10 == 0), frameBytes(id, size), c.groupSize, c.fragmentBytes);
    ASSERT_FALSE(f.fragments.empty());

    std::vector<bool> lost(f.fragments.size(), false);
    for (std::size_t g = 0; g < f.parity.size(); ++g) {
      if (static_cast<int>(rng() % 100) >= c.lossPercentPerGroup) continue;
      const std::size_t start = g * c.groupSize;
      const std::size_t length = std::min(c.groupSize, f.fragments.size() - start);
      lost[start + rng() % length] = true;
    }
    std::vector<Packet> fragments;
    std::vector<Packet> parity;
    for (std::size_t i = 0; i < f.fragments.size(); ++i) {
      if (lost[i]) {
        ++expected.fecRecovered;
        ++expected.fragsMissing;
        continue;
      }
      fragments.push_back({false, &f.fragments[i]});
      ++expected.fragsReceived;
      expected.rxBytes += f.fragments[i].size() - 22;
    }
    for (const Bytes& p : f.parity) parity.push_back({true, &p});

    std::vector<Packet> packets;
    switch (c.order) {
      case Order::asSent:
      case Order::duplicated:
        packets = fragments;
        packets.insert(packets.end(), parity.begin(), parity.end());
        break;
      case Order::shuffled:
        packets = fragments;
        packets.insert(packets.end(), parity.begin(), parity.end());
        std::shuffle(packets.begin(), packets.end(), rng);
        break;
      case Order::parityFirst:
        std::shuffle(fragments.begin(), fragments.end(), rng);
        packets = parity;
        packets.insert(packets.end(), fragments.begin(), fragments.end());
        break;
    }
    if (c.order == Order::duplicated) {
      const std::size_t original = packets.size();
      for (std::size_t k = 0; k < original; ++k) {
        if (rng() % 3 != 0) continue;
        const std::size_t at = k + 1 + rng() % (packets.size() - k);
        packets.insert(packets.begin() + static_cast<std::ptrdiff_t>(at), packets[k]);
      }
    }

    int completions = 0;
    for (const Packet& packet : packets) {
      ReassemblyResult result = packet.parity ? reassembler.pushFec(*packet.bytes) : reassembler.push(*packet.bytes);
      ASSERT_FALSE(result.needsIdr) << "frame " << id;
      if (!result.frame) continue;
      ++completions;
      EXPECT_EQ(result.frame->frameId, id);
      EXPECT_EQ(result.frame->data, f.bytes) << "frame " << id;
      EXPECT_EQ(result.frame->isKeyframe, n % 10 == 0);
    }
    ASSERT_EQ(completions, 1) << "frame " << id;
    ++expected.completedFrames;
    time.advance(std::chrono::milliseconds(16));
  }
  // Parity that arrives while a fragment is merely late rebuilds that
  // fragment early; so only orders that send parity after the group's other
  // fragments rebuild exactly the lost ones. Whatever the order, a fragment
  // that arrives is received, not missing: the loss counted is the seeded one.
  const bool rebuildsOnlyLosses = c.order == Order::asSent || c.order == Order::duplicated ||
                                  (c.order == Order::parityFirst && c.lossPercentPerGroup == 100);
  ReassemblerWindowStats stats = reassembler.takeWindowStats();
  EXPECT_EQ(reassembler.fecRecoveredCount(), stats.fecRecovered);
  if (rebuildsOnlyLosses) {
    EXPECT_EQ(stats, expected);
  } else {
    EXPECT_GE(stats.fecRecovered, expected.fecRecovered);
    stats.fecRecovered = expected.fecRecovered;
    EXPECT_EQ(stats, expected);
  }
  EXPECT_EQ(reassembler.droppedFrameCount(), 0);
  EXPECT_FALSE(reassembler.hasStaleIncomplete(-1)) << "something is left pending";
}

INSTANTIATE_TEST_SUITE_P(
    SeededPatterns, VideoReassemblerLossTest,
    testing::Values(LossCase{"no loss, as sent", 1, 1, 40, 60'000, 1140, 5, 0, Order::asSent},
                    LossCase{"every group loses one, as sent", 2, 1, 40, 60'000, 1140, 5, 100, Order::asSent},
                    LossCase{"half the groups lose one, shuffled", 3, 1, 60, 20'000, 1140, 4, 50, Order::shuffled},
                    LossCase{"every group loses one, parity first", 4, 1, 60, 12'000, 1140, 3, 100, Order::parityFirst},
                    LossCase{"groups of two, shuffled", 5, 1, 60, 8'000, 1140, 2, 100, Order::shuffled},
                    LossCase{"duplicates with losses", 6, 1, 60, 20'000, 1140, 5, 60, Order::duplicated},
                    LossCase{"small fragments, one group per frame", 7, 1, 60, 300, 7, 64, 100, Order::shuffled},
                    LossCase{"identifiers wrap past 2^32", 8, 0xFFFFFFF0u, 40, 9'000, 1140, 4, 70, Order::shuffled},
                    LossCase{"2048 fragments, parity first", 9, 77, 3, 2048 * 20, 20, 8, 100, Order::parityFirst}));

// A frame that loses two fragments of one group cannot complete. It stays
// pending while the next frame completes (a non-key frame spares the frame
// just before it), that completion asks for a key frame because it follows a
// gap, and the frame is given up and counted once when the frame after completes.
TEST(VideoReassemblerTwoLossTest, FrameIsGivenUpAndCountedOnce) {
  for (bool nextIsKey : {false, true}) {
    SCOPED_TRACE(nextIsKey ? "next frame is a key frame" : "next frame is not a key frame");
    test::ManualClock time;
    VideoReassembler reassembler(time);
    std::vector<PacketisedFrame> frames;
    for (std::uint32_t id = 1; id <= 5; ++id)
      frames.push_back(
          packetise(frameHeader(id, id == 1 || (nextIsKey && id == 4)), frameBytes(id, 10 * 1140), 5, 1140));
    ASSERT_EQ(frames[2].fragments.size(), 10u);
    ASSERT_EQ(frames[2].parity.size(), 2u);

    std::vector<int> completed;
    std::vector<bool> askedForKeyframe;
    for (const PacketisedFrame& f : frames) {
      bool asked = false;
      for (std::size_t i = 0; i < f.fragments.size(); ++i) {
        if (f.header.frameId == 3 && (i == 6 || i == 8)) continue;
        ReassemblyResult result = reassembler.push(f.fragments[i]);
        asked = asked || result.needsIdr;
        if (result.frame) completed.push_back(static_cast<int>(result.frame->frameId));
      }
      for (const Bytes& p : f.parity) {
        ReassemblyResult result = reassembler.pushFec(p);
        asked = asked || result.needsIdr;
        EXPECT_FALSE(result.frame) << "late parity of a complete frame is ignored";
      }
      askedForKeyframe.push_back(asked);
    }
    EXPECT_EQ(completed, (std::vector<int>{1, 2, 4, 5}));
    EXPECT_EQ(askedForKeyframe, (std::vector<bool>{false, false, false, !nextIsKey, false}));
    // 48 fragments came in, 2 are missing from the given-up frame, nothing was rebuilt.
    EXPECT_EQ(reassembler.takeWindowStats(), (ReassemblerWindowStats{4, 1, 0, 48, 2, 48 * 1140}));
    EXPECT_EQ(reassembler.droppedFrameCount(), 1);
    EXPECT_FALSE(reassembler.hasStaleIncomplete(-1));
  }
}

}  // namespace
}  // namespace varnox
