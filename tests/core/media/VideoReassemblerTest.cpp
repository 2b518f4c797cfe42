/*
 * Checks VideoReassembler packet by packet: when a frame comes out, what it contains, when a key
 * frame is requested and what the counters say. Most tests cut a frame with the real writer, push
 * chosen fragments and parity in a chosen order, and look at each result; others build headers by
 * hand to reach layouts or errors the writer does not produce. Window statistics are cleared by
 * taking them, so each comparison covers just the packets pushed since the previous take. Time
 * moves only when a test advances the manual clock, except in the final check, which uses the
 * system clock.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/media/VideoReassembler.hpp"
#include "tests/core/media/VideoPackets.hpp"
#include "tests/support/RecordPrinters.hpp"

namespace varnox {
namespace {

using test::fragmentPayload;
using test::frameBytes;
using test::frameHeader;
using test::packetise;
using test::PacketisedFrame;
using test::parityPayload;

// Every test gets its own clock and reassembler. Tests that loop over independent cases build a
// new reassembler on the same clock, because the last completed frame, pending frames and counters
// would otherwise carry over from one case to the next.
class VideoReassemblerTest : public testing::Test {
 protected:
  // A frame of `fragments` fragments of 100 bytes (the last one lastBytes long) with parity groups of groupSize.
  static PacketisedFrame frame(std::uint32_t id, std::size_t fragments, std::size_t groupSize = 0,
                               bool keyframe = false, std::size_t lastBytes = 100) {
    // All fragments but the last are full, so frame(1, 3, 3, false, 37) has 2 * 100 + 37 = 237
    // bytes. The fragment size passed here counts data alone, without the packet header.
    return packetise(frameHeader(id, keyframe), frameBytes(id, (fragments - 1) * 100 + lastBytes), groupSize, 100);
  }

  test::ManualClock time;
  // Must stay declared after the clock: members are initialised in declaration order, and the
  // reassembler is constructed from it.
  VideoReassembler reassembler{time};
};

TEST_F(VideoReassemblerTest, SingleFragmentFrameCompletesOnItsPush) {
  VideoFrameHeader header{.frameId = 42,
                          .codec = VideoCodec::h264420,
                          .isKeyframe = true,
                          .fullRangeBT709 = true,
                          .width = 1280,
                          .height = 720,
                          .ptsUs = 987654321};
  PacketisedFrame f = packetise(header, frameBytes(42, 50), 4, 100);
  ReassemblyResult result = reassembler.push(f.fragments[0]);
  ASSERT_TRUE(result.frame);
  EXPECT_FALSE(result.needsIdr);
  EXPECT_EQ(*result.frame, ReassembledVideoFrame(
                               VideoFrameHeader{42, VideoCodec::h264420, true, true, 1280, 720, 987654321}, f.bytes));
  // The values here and below are, in order: frames completed, frames dropped, fragments rebuilt,
  // fragments received, fragments missing and bytes received. The bytes are frame data alone, so
  // this packet counts 50 without its 22-byte header.
  EXPECT_EQ(reassembler.takeWindowStats(), (ReassemblerWindowStats{1, 0, 0, 1, 0, 50}));
}

TEST_F(VideoReassemblerTest, FragmentsInAnyOrderCompleteOnTheLastNewOneAndDuplicatesChangeNothing) {
  PacketisedFrame f = frame(1, 5);
  const std::size_t order[] = {3, 0, 4, 0, 1, 3, 1, 2};
  // Pushes the first seven entries, which bring in fragments 0, 1, 3 and 4 with 0, 1 and 3
  // repeated or partly repeated; fragment 2 is held back for the push after the loop. The
  // statistics then show 5 fragments, not 8.
  for (std::size_t k = 0; k + 1 < std::size(order); ++k) {
    ReassemblyResult result = reassembler.push(f.fragments[order[k]]);
    EXPECT_FALSE(result.frame);
    EXPECT_FALSE(result.needsIdr);
  }
  ReassemblyResult result = reassembler.push(f.fragments[2]);
  ASSERT_TRUE(result.frame);
  EXPECT_EQ(result.frame->data, f.bytes);
  EXPECT_EQ(reassembler.takeWindowStats(), (ReassemblerWindowStats{1, 0, 0, 5, 0, 500}));
  // A duplicate after completion belongs to a frame that is no longer newer.
  EXPECT_FALSE(reassembler.push(f.fragments[2]).frame);
  EXPECT_EQ(reassembler.takeWindowStats(), ReassemblerWindowStats{});
}

TEST_F(VideoReassemblerTest, ParityRebuildsTheLostSecondOfFourWhereverItArrives) {
  PacketisedFrame f = frame(1, 4, 4);
  ASSERT_EQ(f.parity.size(), 1u);
  // Positions 0 to 2 make the parity wait in storage until fragment 3 leaves a single hole; at
  // position 3 the parity packet itself triggers the rebuild. In all four orders the frame must
  // come out on the last packet and no earlier.
  for (std::size_t parityAt = 0; parityAt <= 3; ++parityAt) {
    SCOPED_TRACE(testing::Message() << "parity pushed as packet " << parityAt);
    VideoReassembler fresh(time);
    std::vector<const Bytes*> packets = {&f.fragments[0], &f.fragments[2], &f.fragments[3]};
    packets.insert(packets.begin() + static_cast<std::ptrdiff_t>(parityAt), &f.parity[0]);
    std::optional<ReassembledVideoFrame> done;
    for (std::size_t k = 0; k < packets.size(); ++k) {
      ReassemblyResult result = packets[k] == &f.parity[0] ? fresh.pushFec(*packets[k]) : fresh.push(*packets[k]);
      EXPECT_EQ(result.frame.has_value(), k + 1 == packets.size());
      if (result.frame) done = std::move(result.frame);
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(done->data, f.bytes);
    // Fragment 1 counts both as rebuilt and as missing, since its own packet did not arrive.
    // Rebuilt data adds nothing to the bytes received: 3 * 100 = 300.
    EXPECT_EQ(fresh.takeWindowStats(), (ReassemblerWindowStats{1, 0, 1, 3, 1, 300}));
    EXPECT_EQ(fresh.fecRecoveredCount(), 1);
  }
}

TEST_F(VideoReassemblerTest, ShortLastFragmentIsRebuiltAtItsOwnLength) {
  PacketisedFrame f = frame(1, 3, 3, false, 37);
  ASSERT_EQ(f.fragments[2].size(), 22u + 37u);
  ASSERT_EQ(f.parity[0].size(), 26u + 100u);
  reassembler.push(f.fragments[0]);
  reassembler.push(f.fragments[1]);
  // Parity is as long as the longest fragment, so the XOR alone would give 100 bytes for the lost
  // one. The length comes from the XOR of the lengths: 100 ^ 100 ^ 37 = 37, and removing the two
  // known lengths of 100 leaves 37.
  ReassemblyResult result = reassembler.pushFec(f.parity[0]);
  ASSERT_TRUE(result.frame);
  EXPECT_EQ(result.frame->data.size(), 237u);
  EXPECT_EQ(result.frame->data, f.bytes);
}

TEST_F(VideoReassemblerTest, TwoLossesInAGroupWaitForOneOfThemToArrive) {
  PacketisedFrame f = frame(1, 4, 4);
  EXPECT_FALSE(reassembler.push(f.fragments[0]).frame);
  EXPECT_FALSE(reassembler.push(f.fragments[3]).frame);
  // With fragments 1 and 2 both out, the parity holds only the XOR of the two and cannot separate
  // them, so nothing may be rebuilt yet.
  EXPECT_FALSE(reassembler.pushFec(f.parity[0]).frame);
  EXPECT_EQ(reassembler.fecRecoveredCount(), 0);
  // The stored parity record rebuilds fragment 2 once fragment 1 is in.
  ReassemblyResult result = reassembler.push(f.fragments[1]);
  ASSERT_TRUE(result.frame);
  EXPECT_EQ(result.frame->data, f.bytes);
  EXPECT_EQ(reassembler.takeWindowStats(), (ReassemblerWindowStats{1, 0, 1, 3, 1, 300}));
}

// On a path that reorders, parity may overtake a fragment of its group and
// rebuild it; the fragment that then arrives was not lost. Frames 1 to 3 have
// 8 fragments of 100 bytes in two parity groups; fragment 1 of frame 1 is the
// one that comes late (or, in the last row, never).
TEST_F(VideoReassemblerTest, AFragmentOvertakenByParityIsReceivedNotLost) {
  struct Packet {
    std::uint32_t frame;
    char kind;  // 'f' a fragment, 'p' the parity of a group
    std::size_t index;
  };
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    ReassemblerWindowStats expected;
  };
  // Lists packets of one frame, fragments first and then parity groups. To put parity ahead of its
  // fragments, a case joins two calls, the first with an empty fragment list.
  auto rest = [](std::uint32_t frame, std::vector<std::size_t> fragments, std::vector<std::size_t> groups) {
    std::vector<Packet> out;
    for (std::size_t i : fragments) out.push_back({frame, 'f', i});
    for (std::size_t g : groups) out.push_back({frame, 'p', g});
    return out;
  };
  auto join = [](std::initializer_list<std::vector<Packet>> parts) {
    std::vector<Packet> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  // Two whole frames to push between the rebuild and the late original. They move the last
  // completed frame on from 1 to 3, so the third case needs the rebuild of frame 1 to be
  // remembered past later completions.
  const std::vector<Packet> frames2And3 =
      join({rest(2, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1}), rest(3, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1})});
  // In the first four cases fragment 1 is rebuilt and then arrives, so the rebuild count stays 1
  // while missing goes back to 0 and all 8 fragments count as received. If the fragment comes
  // before the parity there is no rebuild at all. In the lost case it does not come: 7 + 8 + 8 =
  // 23 received and 1 missing.
  const Case cases[] = {
      {"late after parity, frame pending",
       join({rest(1, {0, 2, 3}, {0}), {{1, 'f', 1}}, rest(1, {4, 5, 6, 7}, {1})}),
       {1, 0, 1, 8, 0, 800}},
      {"late after parity, frame just finished",
       join({rest(1, {0, 2, 3, 4, 5, 6, 7}, {0, 1}), {{1, 'f', 1}}}),
       {1, 0, 1, 8, 0, 800}},
      {"late after parity, frame finished two frames ago",
       join({rest(1, {0, 2, 3, 4, 5, 6, 7}, {0, 1}), frames2And3, {{1, 'f', 1}}}),
       {3, 0, 1, 24, 0, 2400}},
      {"parity before its group, original last of it",
       join({rest(1, {}, {0}), rest(1, {0, 2, 3}, {}), {{1, 'f', 1}}, rest(1, {4, 5, 6, 7}, {1})}),
       {1, 0, 1, 8, 0, 800}},
      {"late before parity", join({rest(1, {0, 2, 3, 1, 4, 5, 6, 7}, {0, 1})}), {1, 0, 0, 8, 0, 800}},
      {"lost", join({rest(1, {0, 2, 3, 4, 5, 6, 7}, {0, 1}), frames2And3}), {3, 0, 1, 23, 1, 2300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoReassembler fresh(time);
    std::map<std::uint32_t, PacketisedFrame> sent;
    for (std::uint32_t id = 1; id <= 3; ++id) sent.emplace(id, frame(id, 8, 4, id == 1));
    std::vector<std::uint32_t> completed;
    for (const Packet& packet : c.packets) {
      const PacketisedFrame& f = sent.at(packet.frame);
      ReassemblyResult result =
          packet.kind == 'f' ? fresh.push(f.fragments[packet.index]) : fresh.pushFec(f.parity[packet.index]);
      // The frames complete in the order 1, 2, 3 with no gap, and a late original must not look
      // like one, so no packet here may ask for a key frame.
      EXPECT_FALSE(result.needsIdr);
      if (!result.frame) continue;
      EXPECT_EQ(result.frame->data, sent.at(result.frame->frameId).bytes);
      completed.push_back(result.frame->frameId);
    }
    EXPECT_EQ(completed.size(), static_cast<std::size_t>(c.expected.completedFrames));
    EXPECT_EQ(fresh.takeWindowStats(), c.expected);
  }
}

// A late original whose rebuild was reported in an earlier window comes off
// the loss counted since: over the two windows the counts are the path's.
TEST_F(VideoReassemblerTest, ALateOriginalAfterTheWindowWasTakenComesOffTheNextOne) {
  PacketisedFrame first = frame(1, 4, 4, true);
  PacketisedFrame second = frame(2, 4, 4);
  for (std::size_t i : {0, 2, 3}) reassembler.push(first.fragments[i]);
  ASSERT_TRUE(reassembler.pushFec(first.parity[0]).frame);
  EXPECT_EQ(reassembler.takeWindowStats(), (ReassemblerWindowStats{1, 0, 1, 3, 1, 300}));
  // The second frame loses its fragment 3.
  for (std::size_t i : {0, 1, 2}) reassembler.push(second.fragments[i]);
  ASSERT_TRUE(reassembler.pushFec(second.parity[0]).frame);
  reassembler.push(first.fragments[1]);
  // The window holds three fragments of the second frame and the late one of the first, so 4
  // received. The second frame's loss added 1 to missing and the late original took 1 off, leaving
  // 0.
  EXPECT_EQ(reassembler.takeWindowStats(), (ReassemblerWindowStats{1, 0, 1, 4, 0, 400}));
  // A second copy counts nothing; an original with nothing counted missing
  // since its rebuild is only a fragment received.
  reassembler.push(first.fragments[1]);
  reassembler.push(second.fragments[3]);
  // One fragment, not two: the repeated fragment 1 is ignored. Fragment 3 of the second frame is
  // new, but missing already stands at 0 in this window and must stay there instead of going to
  // -1.
  EXPECT_EQ(reassembler.takeWindowStats(), (ReassemblerWindowStats{0, 0, 0, 1, 0, 100}));
}

// Senders other than ours may cut fragments of any lengths; the frame must
// still be the fragments joined in index order, rebuilt ones included.
TEST_F(VideoReassemblerTest, FragmentsOfUnevenLengthsJoinInIndexOrder) {
  struct Case {
    const char* name;
    std::vector<std::size_t> lengths;
    std::vector<std::size_t> order;
    std::optional<std::size_t> rebuilt;  // lost, and rebuilt from parity over all fragments
  };
  const Case cases[] = {
      {"first fragment shorter", {50, 100, 100, 20}, {0, 1, 2, 3}, std::nullopt},
      {"last fragment first", {100, 100, 30}, {2, 0, 1}, std::nullopt},
      {"last fragment longer", {100, 100, 150}, {0, 1, 2}, std::nullopt},
      {"empty fragments", {0, 0, 5, 0}, {3, 1, 0, 2}, std::nullopt},
      {"reverse order", {64, 64, 64, 64, 10}, {4, 3, 2, 1, 0}, std::nullopt},
      {"uneven, middle rebuilt", {50, 100, 100}, {0, 2}, 1},
      {"even, last rebuilt before the others", {100, 100, 40}, {1, 0}, 2},
      {"past the layout budget", std::vector<std::size_t>(80, 60'000), {}, 79},
  };
  std::uint32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one reassembler, so each needs the next frame number: a repeated one would
    // be ignored as no longer newer, and a skipped one would count as a gap.
    ++id;
    const VideoFrameHeader h = frameHeader(id);
    const auto count = static_cast<std::uint16_t>(c.lengths.size());
    std::vector<Bytes> data;
    Bytes whole;
    std::size_t longest = 0;
    std::uint16_t lengthXor = 0;
    for (std::size_t i = 0; i < c.lengths.size(); ++i) {
      // The seeds differ for every fragment of every case, because no case has more than 100
      // fragments. Two fragments joined in the wrong order therefore show up in the comparison,
      // even when their lengths are equal.
      data.push_back(frameBytes(id * 100 + static_cast<std::uint32_t>(i), c.lengths[i]));
      append(whole, data.back());
      longest = std::max(longest, c.lengths[i]);
      // For lengths 50, 100 and 100 the XOR is 50. When the middle fragment is lost, 50 ^ 50 ^ 100
      // = 100 gives its length back.
      lengthXor ^= static_cast<std::uint16_t>(c.lengths[i]);
    }
    std::vector<std::size_t> order = c.order;
    // An empty order stands for every fragment but the last, in sequence. The 80-fragment case
    // uses it: 79 fragments of 60000 bytes are pushed and fragment 79 comes from parity, for a
    // frame of 4800000 bytes.
    if (order.empty())
      for (std::size_t i = 0; i + 1 < c.lengths.size(); ++i) order.push_back(i);
    if (c.rebuilt) {
      // Sized to the longest fragment and filled with zeros, so that a shorter fragment acts as if
      // padded with zeros to that length.
      Bytes parity(longest, 0);
      for (const Bytes& d : data) xorInto(parity, d);
      // Parity goes in before any fragment, so it has to be stored and used later, when the last
      // pushed fragment leaves one hole.
      EXPECT_FALSE(reassembler.pushFec(parityPayload(h, 0, count, count, lengthXor, parity)).frame);
    }
    std::optional<ReassembledVideoFrame> done;
    for (std::size_t k = 0; k < order.size(); ++k) {
      ReassemblyResult result =
          reassembler.push(fragmentPayload(h, static_cast<std::uint16_t>(order[k]), count, data[order[k]]));
      EXPECT_EQ(result.frame.has_value(), k + 1 == order.size());
      if (result.frame) done = std::move(result.frame);
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(done->data, whole);
  }
}

TEST_F(VideoReassemblerTest, ParityFirstCreatesThePendingFrameWithItsMetadata) {
  PacketisedFrame first = frame(5, 3, 3, true);
  // Same frame number, size and content as the first, but three metadata fields differ. The result
  // therefore shows which packet's metadata the pending frame kept.
  VideoFrameHeader other = first.header;
  other.ptsUs = 1;
  other.isKeyframe = false;
  other.fullRangeBT709 = true;
  PacketisedFrame later = packetise(other, first.bytes, 3, 100);

  EXPECT_FALSE(reassembler.pushFec(first.parity[0]).frame);
  EXPECT_FALSE(reassembler.push(later.fragments[2]).frame);
  // Fragments 0 and 2 are now in, and the stored parity supplies fragment 1, which is not pushed.
  // The metadata must still be that of the parity packet, the first to arrive.
  ReassemblyResult result = reassembler.push(later.fragments[0]);
  ASSERT_TRUE(result.frame);
  EXPECT_EQ(result.frame->data, first.bytes);
  EXPECT_EQ(result.frame->ptsUs, first.header.ptsUs);
  EXPECT_TRUE(result.frame->isKeyframe);
  EXPECT_FALSE(result.frame->fullRangeBT709);
}

TEST_F(VideoReassemblerTest, NinthPendingFrameGivesUpTheEarliestArrival) {
  std::vector<PacketisedFrame> frames;
  // Starts at 0 so that a frame's position in the vector equals its number; frame 0 itself is not
  // pushed.
  for (std::uint32_t id = 0; id <= 9; ++id) frames.push_back(frame(id, 3));
  // Frame 2 arrives first, so it is the one given up, not frame 1.
  for (std::uint32_t id : {2, 1, 3, 4, 5, 6, 7, 8}) {
    ReassemblyResult result = reassembler.push(frames[id].fragments[0]);
    EXPECT_FALSE(result.frame);
    EXPECT_FALSE(result.needsIdr);
  }
  // Eight frames may be pending at once, so the ninth forces one out. The key frame request comes
  // with this push, although no frame completes on it.
  ReassemblyResult ninth = reassembler.push(frames[9].fragments[0]);
  EXPECT_FALSE(ninth.frame);
  EXPECT_TRUE(ninth.needsIdr);
  EXPECT_EQ(reassembler.droppedFrameCount(), 1);
  // The 2 missing are the fragments of frame 2 that had not arrived when it was given up. The 9
  // received include its first fragment, which still counts.
  EXPECT_EQ(reassembler.takeWindowStats(), (ReassemblerWindowStats{0, 1, 0, 9, 2, 900}));

  // Ascending order matters: once a frame completes, an older one no longer counts as newer than
  // the last completed frame.
  for (std::uint32_t id : {1, 3, 4, 5, 6, 7, 8, 9}) {
    reassembler.push(frames[id].fragments[1]);
    ReassemblyResult result = reassembler.push(frames[id].fragments[2]);
    ASSERT_TRUE(result.frame) << id;
    EXPECT_EQ(result.frame->data, frames[id].bytes);
    // Frame 3 follows a gap: a key frame is asked for, but frame 2 was counted when it was given up.
    EXPECT_EQ(result.needsIdr, id == 3) << id;
  }
  EXPECT_EQ(reassembler.droppedFrameCount(), 1);
  // Two fragments for each of the eight frames, and no drop: the loss of frame 2 was reported in
  // the window before and must not appear twice.
  EXPECT_EQ(reassembler.takeWindowStats(), (ReassemblerWindowStats{8, 0, 0, 16, 0, 1600}));
}

TEST_F(VideoReassemblerTest, GapsBeforeNonKeyAndKeyFrames) {
  struct Case {
    const char* name;
    bool keyframe;
    std::vector<std::uint32_t> pendingBefore;  // frames with one of two fragments in when 10 completes
    bool needsIdr;
    std::int64_t droppedNow;
    std::vector<std::uint32_t> stillPending;
  };
  // Frame 7 is complete and frame 10 completes next, so the gap is frames 8 and 9. A non-key frame
  // counts gap frames that are absent or flushed, but not a pending frame 9, which it keeps. A key
  // frame needs nothing before it: it asks for no key frame and counts just the pending frames it
  // flushes.
  const Case cases[] = {
      {"non-key, 8 and 9 never seen", false, {}, true, 2, {}},
      {"key, 8 and 9 never seen", true, {}, false, 0, {}},
      {"non-key, 8 and 9 pending: 8 flushed, 9 kept", false, {8, 9}, true, 1, {9}},
      {"key, 8 and 9 pending: both flushed", true, {8, 9}, false, 2, {}},
      {"non-key, 9 pending: 8 never seen", false, {9}, true, 1, {9}},
      {"non-key, 12 pending is newer and stays", false, {12}, true, 2, {12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoReassembler r(time);
    PacketisedFrame seven = frame(7, 1);
    ASSERT_TRUE(r.push(seven.fragments[0]).frame);
    for (std::uint32_t id : c.pendingBefore) r.push(frame(id, 2).fragments[0]);
    // Discards what frame 7 and the pending fragments added, so the statistics taken below belong
    // to the completion of frame 10.
    r.takeWindowStats();

    PacketisedFrame ten = frame(10, 1, 0, c.keyframe);
    ReassemblyResult result = r.push(ten.fragments[0]);
    ASSERT_TRUE(result.frame);
    EXPECT_EQ(result.needsIdr, c.needsIdr);
    EXPECT_EQ(r.droppedFrameCount(), c.droppedNow);
    ReassemblerWindowStats stats = r.takeWindowStats();
    EXPECT_EQ(stats.droppedFrames, c.droppedNow);

    // What stays pending shows as stale; a key frame 30 flushes it and counts it then.
    time.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(r.hasStaleIncomplete(100), !c.stillPending.empty());
    // Key frame 30 flushes what was kept. With 8 and 9 pending before a non-key 10, the total goes
    // from 1 to 2; the unseen numbers 11 to 29 add nothing, because a key frame does not count
    // them.
    r.push(frame(30, 1, 0, true).fragments[0]);
    EXPECT_EQ(r.droppedFrameCount(), c.droppedNow + static_cast<std::int64_t>(c.stillPending.size()));
    EXPECT_FALSE(r.hasStaleIncomplete(100));
  }
}

TEST_F(VideoReassemblerTest, FrameIdentifiersWrapPast2To32) {
  ASSERT_TRUE(reassembler.push(frame(0xFFFFFFFF, 1).fragments[0]).frame);
  PacketisedFrame again = frame(0xFFFFFFFF, 1);
  EXPECT_FALSE(reassembler.push(again.fragments[0]).frame);
  // Age is judged by the difference modulo 2^32: 0 - 0xFFFFFFFF is 1, so frame 0 directly follows
  // and there is no gap.
  ReassemblyResult zero = reassembler.push(frame(0, 1).fragments[0]);
  ASSERT_TRUE(zero.frame);
  EXPECT_FALSE(zero.needsIdr);
  // 0xFFFFFFFE is older than 0 across the wrap: ignored, not pending.
  EXPECT_FALSE(reassembler.push(frame(0xFFFFFFFE, 2).fragments[0]).frame);
  // With a limit of -1 even a frame touched at this instant, with age 0, would be stale, so false
  // means that nothing is pending. The ignored frame was given two fragments for this reason: had
  // it been accepted, it would be waiting here.
  EXPECT_FALSE(reassembler.hasStaleIncomplete(-1));
  // A gap across the wrap: from 0xFFFFFFFE to 1 skips 0xFFFFFFFF and 0.
  VideoReassembler r(time);
  r.push(frame(0xFFFFFFFE, 1).fragments[0]);
  ReassemblyResult one = r.push(frame(1, 1).fragments[0]);
  ASSERT_TRUE(one.frame);
  EXPECT_TRUE(one.needsIdr);
  // 1 - 0xFFFFFFFE is 3 modulo 2^32, which leaves two skipped frames.
  EXPECT_EQ(r.droppedFrameCount(), 2);
  // Half the number space away is not newer in either direction.
  EXPECT_FALSE(r.push(frame(1u + 0x80000000u, 1).fragments[0]).frame);
}

TEST_F(VideoReassemblerTest, KeyFrameOfANewSizeStartsOver) {
  ASSERT_TRUE(reassembler.push(frame(10, 1).fragments[0]).frame);
  // Frames 11 and 12 each wait for their second fragment. Whether that fragment later completes
  // them shows whether their pending state survived.
  reassembler.push(frame(11, 2).fragments[0]);
  reassembler.push(frame(12, 2).fragments[0]);

  // Not newer than the last completed frame: nothing changes.
  PacketisedFrame stale = packetise(frameHeader(10, true, 1280, 720), frameBytes(10, 100), 0, 100);
  EXPECT_FALSE(reassembler.push(stale.fragments[0]).frame);
  // Completes from its second fragment alone, which proves that the first was still stored after
  // the stale key frame. It also makes 11 the last completed frame for the next step.
  EXPECT_TRUE(reassembler.push(frame(11, 2).fragments[1]).frame);

  // Newer: pending frame 12 is dropped uncounted, frame 11 is forgotten, and the packet is stored.
  PacketisedFrame resized = packetise(frameHeader(20, true, 1280, 720), frameBytes(20, 200), 0, 100);
  EXPECT_FALSE(reassembler.push(resized.fragments[0]).frame);
  EXPECT_EQ(reassembler.droppedFrameCount(), 0);
  EXPECT_FALSE(reassembler.push(frame(12, 2).fragments[1]).frame) << "frame 12 lost its first fragment";
  // With frame 11 forgotten, an older identifier is taken again.
  ReassemblyResult older =
      reassembler.push(packetise(frameHeader(3, false, 1280, 720), frameBytes(3, 10), 0, 100).fragments[0]);
  ASSERT_TRUE(older.frame);
  EXPECT_FALSE(older.needsIdr);
  // The first fragment of frame 20 was pushed by the packet that caused the restart. Completing
  // here shows that this packet was stored after the old state was cleared, not cleared with it.
  ReassemblyResult done = reassembler.push(resized.fragments[1]);
  ASSERT_TRUE(done.frame);
  EXPECT_EQ(done.frame->width, 1280);
  EXPECT_EQ(done.frame->height, 720);
  // A non-key packet of a new size is no size change.
  ReassemblyResult small =
      reassembler.push(packetise(frameHeader(21, false, 640, 480), frameBytes(21, 10), 0, 100).fragments[0]);
  ASSERT_TRUE(small.frame);
  EXPECT_EQ(small.frame->width, 640);
}

TEST_F(VideoReassemblerTest, FragmentCountMustMatchThePendingFrame) {
  PacketisedFrame f = frame(3, 2);
  reassembler.push(f.fragments[0]);
  // Claims three fragments for a frame already pending with two. Index 1 is valid under both
  // counts, so the disagreement on the count is the sole reason to refuse it.
  Bytes mismatched = fragmentPayload(f.header, 1, 3, frameBytes(3, 100));
  EXPECT_FALSE(reassembler.push(mismatched).frame);
  EXPECT_FALSE(reassembler.pushFec(parityPayload(f.header, 0, 2, 3, 0, Bytes(100, 0))).frame);
  // Neither refused packet reaches the counters, and the pending frame is unharmed: its real
  // second fragment still completes it.
  EXPECT_EQ(reassembler.takeWindowStats().fragsReceived, 1);
  EXPECT_TRUE(reassembler.push(f.fragments[1]).frame);
}

TEST_F(VideoReassemblerTest, AFrameStoresAtMost512ParityRecords) {
  // Four empty slots; every record of group 0-1 waits. The 513th record, the
  // only one for group 2-3, is ignored and cannot rebuild fragment 3 later.
  PacketisedFrame f = frame(1, 4, 2);
  ASSERT_EQ(f.parity.size(), 2u);
  // Identical records are not merged. With fragments 0 and 1 both out, none can be used, so 512
  // copies of one packet fill the storage.
  for (int i = 0; i < 512; ++i) reassembler.pushFec(f.parity[0]);
  time.advance(std::chrono::milliseconds(200));
  reassembler.pushFec(f.parity[1]);
  EXPECT_TRUE(reassembler.hasStaleIncomplete(150)) << "an ignored packet does not refresh the frame";
  EXPECT_FALSE(reassembler.push(f.fragments[0]).frame);
  // Fragment 0 let the stored records rebuild fragment 1, the one recovery counted below. Fragment
  // 2 leaves fragment 3 as the single hole in its group, but that group's record was refused, so
  // the original has to arrive.
  EXPECT_FALSE(reassembler.push(f.fragments[2]).frame);
  EXPECT_EQ(reassembler.fecRecoveredCount(), 1);
  EXPECT_TRUE(reassembler.push(f.fragments[3]).frame);

  // Below the limit the same packet is stored and does rebuild.
  VideoReassembler r(time);
  // With 511 copies the record for the other group becomes the 512th and is kept. Fragments 0 and
  // 2 then each release a rebuild, of 1 and 3, hence the recovery count of 2.
  for (int i = 0; i < 511; ++i) r.pushFec(f.parity[0]);
  r.pushFec(f.parity[1]);
  r.push(f.fragments[0]);
  ReassemblyResult result = r.push(f.fragments[2]);
  ASSERT_TRUE(result.frame);
  EXPECT_EQ(result.frame->data, f.bytes);
  EXPECT_EQ(r.fecRecoveredCount(), 2);
}

TEST_F(VideoReassemblerTest, MalformedPacketsAreIgnored) {
  const VideoFrameHeader h = frameHeader(1);
  const Bytes data(10, 0xAB);
  auto withByte = [](Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
  };
  const Bytes goodFragment = fragmentPayload(h, 0, 1, data);
  const Bytes goodParity = parityPayload(h, 0, 2, 2, 10, data);
  // In order: one byte short of the 22-byte header, two values refused at offset 8, a count of
  // zero, a count above the limit of 2048, and index 1 in a frame of one fragment.
  const std::vector<Bytes> fragments = {
      Bytes(goodFragment.begin(), goodFragment.begin() + 21),
      withByte(goodFragment, 8, 0),
      withByte(goodFragment, 8, 4),
      fragmentPayload(h, 0, 0, data),
      fragmentPayload(h, 0, 2049, data),
      fragmentPayload(h, 1, 1, data),
  };
  // The first entry is a bare 26-byte header: parity without data is refused, whereas a fragment
  // without data is accepted. Others have a group of one, a group running past the count, or a
  // count out of range. In the last, 0xFFFF + 2 is 65537, which cut to 16 bits would be 1 and pass
  // a range check, so the sum must be made in a wider type.
  const std::vector<Bytes> parity = {
      Bytes(goodParity.begin(), goodParity.begin() + 26),
      withByte(goodParity, 10, 0),
      parityPayload(h, 0, 1, 2, 10, data),
      parityPayload(h, 1, 2, 2, 10, data),
      parityPayload(h, 0, 2, 0, 10, data),
      parityPayload(h, 0, 2, 2049, 10, data),
      parityPayload(h, 0xFFFF, 2, 2048, 10, data),
  };
  for (const Bytes& bad : fragments) {
    ReassemblyResult result = reassembler.push(bad);
    EXPECT_FALSE(result.frame);
    EXPECT_FALSE(result.needsIdr);
  }
  for (const Bytes& bad : parity) {
    ReassemblyResult result = reassembler.pushFec(bad);
    EXPECT_FALSE(result.frame);
    EXPECT_FALSE(result.needsIdr);
  }
  EXPECT_FALSE(reassembler.hasStaleIncomplete(-1)) << "nothing became pending";
  // Refused packets must leave no trace in the statistics either, not even as bytes received.
  EXPECT_EQ(reassembler.takeWindowStats(), ReassemblerWindowStats{});
  // The well-formed ones are taken: a fragment with no bytes is a fragment.
  EXPECT_TRUE(reassembler.push(fragmentPayload(h, 0, 1, {})).frame);
}

TEST_F(VideoReassemblerTest, WindowStatsAreTakenOnceAndResetKeepsTheCumulativeCounts) {
  PacketisedFrame a = frame(1, 4, 4);
  reassembler.push(a.fragments[0]);
  reassembler.push(a.fragments[1]);
  reassembler.push(a.fragments[3]);
  ASSERT_TRUE(reassembler.pushFec(a.parity[0]).frame);
  ASSERT_TRUE(reassembler.push(frame(3, 1).fragments[0]).frame);
  // Frame 1 gives three fragments and one rebuild, frame 3 one more fragment, so 4 received and
  // 400 bytes. The dropped frame is number 2, skipped when the non-key frame 3 completed.
  EXPECT_EQ(reassembler.takeWindowStats(), (ReassemblerWindowStats{2, 1, 1, 4, 1, 400}));
  EXPECT_EQ(reassembler.takeWindowStats(), ReassemblerWindowStats{});

  // Leaves a frame pending so that the reset has something to discard. Its fragment vanishes from
  // the window, and it does not count as dropped: the total stays at the 1 from frame 2.
  reassembler.push(frame(4, 2).fragments[0]);
  reassembler.reset();
  EXPECT_EQ(reassembler.takeWindowStats(), ReassemblerWindowStats{});
  EXPECT_EQ(reassembler.droppedFrameCount(), 1);
  EXPECT_EQ(reassembler.fecRecoveredCount(), 1);
  EXPECT_FALSE(reassembler.hasStaleIncomplete(-1));
  // The last completed frame is forgotten: an older frame is accepted again.
  EXPECT_TRUE(reassembler.push(frame(2, 1).fragments[0]).frame);

  // The setters replace the running totals and do not add to them, so a caller can carry counts
  // over from elsewhere.
  reassembler.setDroppedFrameCount(40);
  reassembler.setFecRecoveredCount(50);
  EXPECT_EQ(reassembler.droppedFrameCount(), 40);
  EXPECT_EQ(reassembler.fecRecoveredCount(), 50);
}

TEST_F(VideoReassemblerTest, StaleIncompleteFollowsTheLastAcceptedPacket) {
  EXPECT_FALSE(reassembler.hasStaleIncomplete(0));
  PacketisedFrame f = frame(1, 3, 3);
  reassembler.push(f.fragments[0]);
  time.advance(std::chrono::milliseconds(100));
  // The frame's age is 100 ms, so it is past a limit of 80 but within one of 120.
  EXPECT_TRUE(reassembler.hasStaleIncomplete(80));
  EXPECT_FALSE(reassembler.hasStaleIncomplete(120));
  // A parity packet counts as an accepted packet.
  reassembler.pushFec(f.parity[0]);
  // The parity packet restarted the age at 0, although it rebuilt nothing: fragments 1 and 2 were
  // both still out.
  EXPECT_FALSE(reassembler.hasStaleIncomplete(80));
  time.advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(reassembler.hasStaleIncomplete(80));
  // Fragment 1 leaves one hole, which the stored parity fills, and the frame completes. With
  // nothing pending, no limit can make anything stale.
  EXPECT_TRUE(reassembler.push(f.fragments[1]).frame);
  EXPECT_FALSE(reassembler.hasStaleIncomplete(0));

  // The system clock by default: a packet just taken is not a minute old.
  VideoReassembler system;
  // Real time passes between this push and the checks, so the limits are far apart: -1 holds at
  // any age, and a minute leaves ample room for a slow run.
  system.push(f.fragments[0]);
  EXPECT_TRUE(system.hasStaleIncomplete(-1));
  EXPECT_FALSE(system.hasStaleIncomplete(60'000));
}

}  // namespace
}  // namespace varnox
