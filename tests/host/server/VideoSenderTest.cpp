/*
 * Checks how encoded frames become sealed datagrams: fragment sizes, parity, pauses between
 * bursts, the limit on frames in flight and the effect of a stop. A Rig joins a VideoSender to a
 * RecordingFlow through a MediaSendLink, and a UdpCrypto at the viewer's end opens what was
 * recorded. Sender and flow share one ManualClock, so pauses show up as exact differences between
 * timestamps. In use, admitFrame() comes before packetise(), which gives the place back when it
 * ends.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/media/VideoReassembler.hpp"
#include "host/server/VideoSender.hpp"
#include "tests/support/ManualClock.hpp"

namespace varnox::test {
namespace {

// A flow that keeps what it is given, with the clock time of each datagram.
class RecordingFlow final : public MediaFlow {
 public:
  explicit RecordingFlow(ManualClock& clock) : clock_(clock) {}
  void start(const platform::DispatchQueue&, std::function<void(ByteView)>) override {}
  void send(ByteView datagram) override { record(datagram); }
  // Recorded just like send(), so the tests do not depend on which of the two the sender picks.
  void sendWaiting(ByteView datagram) override { record(datagram); }
  void cancel() override {}

  struct Sent {
    Bytes datagram;
    ManualClock::TimePoint at;
  };
  std::vector<Sent> sent;
  // Runs after each datagram was kept.
  std::function<void()> afterSend;

 private:
  // Copies the bytes, because a view does not own them and the tests open the datagrams long after
  // the call. afterSend runs inside the send, so a test can act while packetise() is still at
  // work.
  void record(ByteView datagram) {
    sent.push_back({Bytes(datagram.begin(), datagram.end()), clock_.now()});
    if (afterSend) afterSend();
  }
  ManualClock& clock_;
};

struct Rig {
  // Sealing keys and a latched flow are both in place before a test sends its first frame.
  Rig() {
    link->installSealing(77, keys.s2cUdp, keys.c2sUdp);
    std::shared_ptr<MediaFlow> none;
    link->latch(flow, none);
  }
  // Declaration order matters: the flow takes the clock, the sender the link and the clock, and
  // the viewer the keys, so each must be built after what it uses.
  SessionKeys keys{{1}, {2}, {3}, {4}};
  ManualClock clock;
  std::shared_ptr<RecordingFlow> flow = std::make_shared<RecordingFlow>(clock);
  std::shared_ptr<MediaSendLink> link = std::make_shared<MediaSendLink>();
  VideoSender sender{link, clock};
  // The viewer's end: opens with the other direction's key.
  UdpCrypto viewer{77, keys.c2sUdp, keys.s2cUdp};
};

EncodedFrame frameOf(std::size_t size, std::uint32_t id, std::uint32_t seed) {
  EncodedFrame frame;
  frame.frameId = id;
  frame.codec = VideoCodec::h264420;
  frame.isKeyframe = id == 1;
  frame.width = 1920;
  frame.height = 1080;
  frame.ptsUs = 1000 * id;
  // Seeded, so every run sees the same bytes, and varied enough that swapped or misplaced
  // fragments would show in a comparison.
  std::mt19937 random(seed);
  frame.annexBData.resize(size);
  for (auto& byte : frame.annexBData) byte = static_cast<std::uint8_t>(random());
  return frame;
}

TEST(VideoSenderTest, PacingFollowsTheBitrateAndTheNetwork) {
  struct Case {
    const char* tier;
    bool congested;
    int bitrate;
    PacingPlan plan;
  };
  // A plan is burst length, pause in microseconds and parity group. The pause is the time a burst
  // of 1200-byte datagrams takes at the bitrate: 4 * 9600 bits at 25000 kbps are 1536. At 300 kbps
  // that would be 128000, but it is capped at 25000. Congestion halves the burst and thereby the
  // pause; lan is paced only when congested and has no parity.
  for (const Case& c : {Case{"lan", false, 25000, {0, 0, 0}}, Case{"lan", true, 25000, {2, 768, 0}},
                        Case{"direct_p2p", false, 25000, {4, 1536, 12}}, Case{"direct_p2p", true, 25000, {2, 768, 12}},
                        Case{"relay", false, 300, {4, 25000, 12}}, Case{"relay", true, 100000, {2, 192, 12}},
                        Case{"relay", false, 100000, {4, 384, 12}}}) {
    AbrState abr(c.tier);
    abr.congested = c.congested;
    abr.currentBitrateKbps = c.bitrate;
    EXPECT_EQ(PacingPlan::of(abr), c.plan) << c.tier << " " << c.congested << " " << c.bitrate;
  }
}

TEST(VideoSenderTest, FramesAreCutWithParityAfterTheirFragments) {
  Rig rig;
  ASSERT_TRUE(rig.link->admitFrame(false));
  // 10000 bytes are eight fragments of 1140 and one of 880. Groups of four give two parity
  // datagrams; the ninth fragment is alone in its group and gets none.
  rig.sender.packetise(frameOf(10'000, 5, 1), {0, 0, 4});
  ASSERT_EQ(rig.flow->sent.size(), 9u + 2u);
  for (std::size_t i = 0; i < rig.flow->sent.size(); ++i) {
    UdpCrypto::Opened opened = rig.viewer.open(rig.flow->sent[i].datagram);
    EXPECT_EQ(opened.kind, i < 9 ? UdpKind::videoFrag : UdpKind::videoFec) << i;
    if (i < 9) {
      EXPECT_EQ(opened.plaintext.size(), 22u + (i < 8 ? 1140u : 880u)) << i;
    }
  }
  EXPECT_EQ(rig.link->framesInFlight(), 0);

  rig.flow->sent.clear();
  rig.sender.packetise(frameOf(1140, 6, 2), {0, 0, 4});
  EXPECT_EQ(rig.flow->sent.size(), 1u);
  rig.flow->sent.clear();
  // 2048 * 1140 bytes, the largest frame that is sent.
  rig.sender.packetise(frameOf(2'334'720, 7, 3), {0, 0, 0});
  EXPECT_EQ(rig.flow->sent.size(), 2048u);
  rig.flow->sent.clear();
  ASSERT_TRUE(rig.link->admitFrame(false));
  // One byte more would need a 2049th fragment, so nothing of the frame goes out, yet its place in
  // flight is given back.
  rig.sender.packetise(frameOf(2'334'721, 8, 4), {0, 0, 0});
  EXPECT_TRUE(rig.flow->sent.empty());
  EXPECT_EQ(rig.link->framesInFlight(), 0);
}

TEST(VideoSenderTest, PausesFollowEveryBurstButTheFirst) {
  Rig rig;
  rig.sender.packetise(frameOf(13 * 1140, 1, 5), {4, 1536, 0});
  ASSERT_EQ(rig.flow->sent.size(), 13u);
  const auto start = rig.flow->sent[0].at;
  for (std::size_t i = 0; i < 13; ++i) {
    // Fragment i leaves after the pauses that followed fragments 4, 8, ... before it.
    const auto pauses = i == 0 ? 0 : (i - 1) / 4;
    // Fragments 0 to 4 leave at once, 5 to 8 after one pause and 9 to 12 after two, which is 3072
    // microseconds. The case i == 0 is kept apart because i - 1 would wrap around in an unsigned
    // type.
    EXPECT_EQ(rig.flow->sent[i].at - start, std::chrono::microseconds(1536) * pauses) << i;
  }
}

TEST(VideoSenderTest, TheReassemblerGetsEveryFrameBackAtSeededLoss) {
  Rig rig;
  VideoReassembler reassembler(rig.clock);
  std::mt19937 random(2024);
  int delivered = 0;
  int lost = 0;
  for (std::uint32_t id = 1; id <= 40; ++id) {
    // Sizes run from 3997 to 42880 bytes, which is 4 to 38 fragments, so last groups of different
    // lengths occur.
    const EncodedFrame frame = frameOf(3000 + id * 997 % 40'000, id, id);
    rig.flow->sent.clear();
    rig.sender.packetise(frame, {0, 0, 4});
    // Drop at most one fragment of each parity group, which parity rebuilds.
    std::vector<std::size_t> fragments;
    for (std::size_t i = 0; i < rig.flow->sent.size(); ++i) {
      if (rig.viewer.open(rig.flow->sent[i].datagram).kind == UdpKind::videoFrag) fragments.push_back(i);
    }
    // A fresh receiving end, since the loop above has already opened each datagram once and the
    // loop below opens them all again.
    rig.viewer = UdpCrypto(77, rig.keys.c2sUdp, rig.keys.s2cUdp);
    std::set<std::size_t> dropped;
    // The condition leaves out a last group of one fragment, which has no parity to rebuild it:
    // with 9 fragments, groups 0 and 1 qualify and group 2 does not. The positions drawn here also
    // serve as indexes into sent, because the fragments come before the parity.
    for (std::size_t group = 0; group * 4 + 1 < fragments.size(); ++group) {
      if (random() % 3 == 0)
        dropped.insert(group * 4 + random() % 4 % std::min<std::size_t>(4, fragments.size() - group * 4));
    }
    std::optional<ReassembledVideoFrame> out;
    for (std::size_t i = 0; i < rig.flow->sent.size(); ++i) {
      UdpCrypto::Opened opened = rig.viewer.open(rig.flow->sent[i].datagram);
      if (opened.kind == UdpKind::videoFrag && dropped.contains(i)) {
        ++lost;
        continue;
      }
      ReassemblyResult result = opened.kind == UdpKind::videoFrag ? reassembler.push(opened.plaintext)
                                                                  : reassembler.pushFec(opened.plaintext);
      // The frame may be completed by a fragment or by the parity that rebuilds a dropped one, so
      // both paths are checked.
      if (result.frame) out = std::move(result.frame);
    }
    ASSERT_TRUE(out) << "frame " << id;
    EXPECT_EQ(out->data, frame.annexBData) << "frame " << id;
    EXPECT_EQ(out->codec, VideoCodec::h264420);
    ++delivered;
  }
  EXPECT_EQ(delivered, 40);
  // Makes sure that the seed really dropped fragments; otherwise the test would pass without using
  // parity.
  EXPECT_GT(lost, 5);
}

TEST(VideoSenderTest, AdmissionKeepsFewFramesInFlightAndAStopEndsAFrame) {
  MediaSendLink link;
  EXPECT_TRUE(link.admitFrame(false));
  EXPECT_TRUE(link.admitFrame(false));
  // With false the limit is two frames in flight, with true it is four. Both draw on the same
  // count, so one frameDone() makes room again.
  EXPECT_FALSE(link.admitFrame(false));
  EXPECT_TRUE(link.admitFrame(true));
  EXPECT_TRUE(link.admitFrame(true));
  EXPECT_FALSE(link.admitFrame(true));
  link.frameDone();
  EXPECT_TRUE(link.admitFrame(true));

  Rig rig;
  rig.link->stop();
  rig.sender.packetise(frameOf(5000, 1, 9), {0, 0, 0});
  EXPECT_TRUE(rig.flow->sent.empty());
  // After a stop even the more generous limit admits nothing.
  EXPECT_FALSE(rig.link->admitFrame(true));
}

TEST(VideoSenderTest, AStopInTheMiddleOfAFrameSendsNoFurtherFragmentNorItsParity) {
  // Ten fragments in bursts of four with pauses, parity every four; the
  // session stops while the third fragment goes out.
  Rig rig;
  ASSERT_TRUE(rig.link->admitFrame(true));
  // The third datagram lies inside the first burst, so the stop has to be noticed between
  // fragments and not just at a pause.
  rig.flow->afterSend = [&] {
    if (rig.flow->sent.size() == 3) rig.link->stop();
  };
  rig.sender.packetise(frameOf(11'000, 1, 5), {4, 500, 4});
  ASSERT_EQ(rig.flow->sent.size(), 3u);
  for (const RecordingFlow::Sent& sent : rig.flow->sent)
    EXPECT_EQ(rig.viewer.open(sent.datagram).kind, UdpKind::videoFrag);
  // The frame counts as done, however it ended.
  EXPECT_EQ(rig.link->framesInFlight(), 0);
}

}  // namespace
}  // namespace varnox::test
