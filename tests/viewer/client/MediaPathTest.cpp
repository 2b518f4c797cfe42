/*
 * Drives the viewer's datagram handling from a scripted host: video rebuilt under loss, audio and
 * cursor records, rejected datagrams, fast input and the choice of the media port. The
 * parameterised tests run on both roads through one fixture, which hides the road behind its
 * accessors. They share a pattern: the host sends, settle() waits until the viewer has caught up,
 * and then the collected reports are compared. Reports are read through their own accessor, since
 * they are filled while the test runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "core/media/AudioPayload.hpp"
#include "core/media/FastInputDecoder.hpp"
#include "tests/viewer/client/ClientHarness.hpp"

namespace varnox::test {
namespace {

enum class Road { direct, cloud };

std::string roadName(const testing::TestParamInfo<Road>& info) {
  return info.param == Road::direct ? "Direct" : "Cloud";
}

// A connected session on either road, with the host knowing where the
// viewer's datagrams come from.
class MediaPath : public testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    if (GetParam() == Road::direct) {
      direct_ = std::make_unique<ConnectedRig>();
    } else {
      cloud_ = std::make_unique<CloudConnectedRig>();
    }
    session().expectDatagram(UdpKind::udpBind);
  }

  // SetUp fills one of the two rigs, and a null direct_ is what tells the accessors to use the
  // cloud one.
  HostSession& session() { return direct_ ? *direct_->session : *cloud_->session; }
  ClientRig& rig() { return direct_ ? direct_->rig : cloud_->rig; }
  Reports& reports() { return *rig().reports; }
  const SessionKeys& keys() { return direct_ ? direct_->handshake.keys : cloud_->handshake.keys; }

  void settle() { settleMedia(session(), reports()); }

 private:
  std::unique_ptr<ConnectedRig> direct_;
  std::unique_ptr<CloudConnectedRig> cloud_;
};

Bytes frameContent(std::uint32_t frameId, std::size_t size) {
  // Seeding with the frame id makes the content reproducible, so the check can build the expected
  // bytes again from the delivered id instead of keeping each frame sent.
  std::mt19937 random(frameId);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// Whether a frame whose packets at these indices (fragments first, then one
// parity packet per group) were lost can still be rebuilt.
bool recoverable(std::size_t fragments, std::size_t group, const std::set<std::size_t>& lost) {
  // Only full groups count as having parity, so a shorter tail group can afford no loss. With 60
  // fragments in groups of 4 there are 15 parity packets, at indices 60 to 74. The group size is
  // also the step of the loop below and must not be zero.
  const std::size_t groups = group >= 2 && fragments >= 2 ? fragments / group : 0;
  for (std::size_t start = 0; start < fragments; start += group) {
    const std::size_t g = start / group;
    std::size_t missing = 0;
    for (std::size_t i = start; i < std::min(start + group, fragments); ++i) missing += lost.count(i);
    // One parity packet makes up for one missing fragment. If fragment 5 is lost, its group is 1
    // and packet 61 must have arrived; if fragments 5 and 6 are both lost, the frame is gone
    // whatever else came. A lost parity packet does no harm while its group is complete.
    const bool hasParity = g < groups && !lost.count(fragments + g);
    if (missing > 1 || (missing == 1 && !hasParity)) return false;
  }
  return true;
}

TEST_P(MediaPath, VideoFramesArriveWholeAndInOrderOrNotAtAllUnderSeededLoss) {
  constexpr std::size_t fragments = 60;
  constexpr std::size_t group = 4;
  constexpr int frameCount = 80;
  // The fixed seed drives both the losses and the send order, so a change in the number or order
  // of draws gives a different run.
  std::mt19937 random(20240611);
  std::bernoulli_distribution lose(0.04);
  std::vector<std::uint32_t> expected;
  for (int n = 1; n <= frameCount; ++n) {
    VideoFrameHeader header{static_cast<std::uint32_t>(n),        VideoCodec::hevc420, n == 1, true, 1920, 1080,
                            static_cast<std::uint64_t>(n) * 16667};
    // This is 68,100 bytes: at 1140 bytes a fragment, 59 full ones and a last one of 840, so the
    // short final fragment is covered too.
    const Bytes content = frameContent(header.frameId, fragments * 1140 - 300);
    std::vector<std::pair<UdpKind, Bytes>> packets = HostSession::videoPayloads(header, content, group);
    std::set<std::size_t> lost;
    // The first frame is a key frame and arrives whole.
    for (std::size_t i = 0; i < packets.size() && n > 1; ++i)
      if (lose(random)) lost.insert(i);
    // The forecast comes from the loss set alone, before anything is sent, and so does not depend
    // on what the viewer does.
    if (recoverable(fragments, group, lost)) expected.push_back(header.frameId);
    std::vector<std::size_t> order(packets.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Fragments and parity are mixed, so the viewer can rely neither on fragment order nor on
    // parity coming last.
    std::shuffle(order.begin(), order.end(), random);
    for (std::size_t i : order)
      if (!lost.count(i)) session().sendDatagram(packets[i].first, packets[i].second);
    // One frame in flight at a time: the socket buffers never overflow, so
    // the only losses are the seeded ones.
    settle();
  }
  std::vector<ReassembledVideoFrame> frames = reports().read([&] { return reports().frames; });
  // These bounds guard the test itself: the seed must leave plenty of frames to deliver and must
  // also ruin at least one, or the comparison below would prove little.
  ASSERT_GT(expected.size(), 40u);
  ASSERT_LT(expected.size(), static_cast<std::size_t>(frameCount));
  std::vector<std::uint32_t> delivered;
  for (const ReassembledVideoFrame& frame : frames) {
    delivered.push_back(frame.frameId);
    EXPECT_EQ(frame.data, frameContent(frame.frameId, fragments * 1140 - 300)) << frame.frameId;
    EXPECT_EQ(frame.width, 1920);
    EXPECT_TRUE(frame.fullRangeBT709);
  }
  // Comparing the whole lists catches a missing frame, an extra one, a duplicate and a wrong order
  // at once.
  EXPECT_EQ(delivered, expected);
  // Frames that could not be rebuilt make the viewer ask for a key frame.
  EXPECT_EQ(session().expect("request_idr")["type"], "request_idr");
}

TEST_P(MediaPath, AudioAndCursorRecordsAreReadAsTheyMustBe) {
  session().sendAudio(1, 5000, Bytes{});   // header alone: 16 bytes, dropped
  session().sendAudio(2, 6000, Bytes{7});  // 17 bytes: a 1-byte packet
  session().sendCursor(true, 1.5f, -0.2f);
  // A position that is not a number is dropped, not clamped; the exact count of two below shows
  // it, and likewise for the 8-byte record that follows.
  session().sendCursor(true, std::numeric_limits<float>::quiet_NaN(), 0.5f);
  session().sendDatagram(UdpKind::cursorPos, Bytes(8, 0));
  session().sendCursor(false, 0.25f, 0.75f);
  settle();
  std::vector<std::pair<Bytes, std::uint64_t>> audio = reports().read([&] { return reports().audio; });
  ASSERT_GE(audio.size(), 2u);
  EXPECT_EQ(audio[0], (std::pair<Bytes, std::uint64_t>{Bytes{7}, 6000}));
  // Cursor positions reach the main thread, clamped.
  ASSERT_TRUE(reports().waitFor([&] { return reports().cursorPositions.size() >= 2; }));
  rig().drainMain();
  auto positions = reports().read([&] { return reports().cursorPositions; });
  ASSERT_EQ(positions.size(), 2u);
  // The first record was sent as 1.5 and -0.2, so each coordinate is brought to the nearer end of
  // 0 to 1.
  EXPECT_EQ(positions[0], std::make_tuple(true, 1.0f, 0.0f));
  EXPECT_EQ(positions[1], std::make_tuple(false, 0.25f, 0.75f));
}

TEST_P(MediaPath, ReplayedForgedForeignAndShortDatagramsAreDropped) {
  const Bytes genuine = session().sendDatagram(UdpKind::audioOpus, AudioPayload::write(1, 111, Bytes{1}));
  session().sendRawDatagram(genuine);  // replay
  Bytes forged = session().sealDatagram(UdpKind::audioOpus, AudioPayload::write(2, 222, Bytes{2}));
  // One flipped bit in the last byte is enough to make authentication fail.
  forged.back() ^= 0x01;
  session().sendRawDatagram(forged);
  // Another session's identifier with the right keys.
  Bytes foreign =
      UdpCrypto(42, keys().s2cUdp, keys().c2sUdp).seal(UdpKind::audioOpus, 0, AudioPayload::write(3, 333, Bytes{3}));
  session().sendRawDatagram(foreign);
  session().sendRawDatagram(Bytes(genuine.begin(), genuine.begin() + 35));
  session().sendRawDatagram(Bytes{});
  // Kinds the viewer ignores still pass its checks without effect.
  session().sendDatagram(UdpKind::udpBind, {});
  session().sendDatagram(UdpKind::netFeedback, Bytes(20, 0));
  session().sendDatagram(UdpKind::fastInput, Bytes(9, 0));
  settle();
  // Each packet has its own time, so an accepted one would show itself: the replay as a second
  // 111, the forged one as 222, the foreign one as 333.
  std::vector<std::uint64_t> times;
  for (const auto& packet : reports().read([&] { return reports().audio; })) times.push_back(packet.second);
  ASSERT_GE(times.size(), 2u);
  EXPECT_EQ(times[0], 111u);
  EXPECT_GT(times[1], 1'000'000u);  // the marker: nothing else came through
}

TEST_P(MediaPath, FastInputLeavesAsDatagrams) {
  rig().client->sendFastPointerAbs(0.25f, 0.75f);
  rig().client->sendFastScrollHiRes(-3.0f, 1.5f);
  HostDatagram first = session().expectDatagram(UdpKind::fastInput);
  HostDatagram second = session().expectDatagram(UdpKind::fastInput);
  // The values chosen are exact in binary floating point, so plain equality is enough after the
  // round trip.
  EXPECT_EQ(FastInputDecoder::decode(first.plaintext), (FastInput{FastInputType::pointerAbs, 0.25f, 0.75f}));
  EXPECT_EQ(FastInputDecoder::decode(second.plaintext), (FastInput{FastInputType::scrollHiRes, -3.0f, 1.5f}));
}

TEST(DirectMediaPath, DatagramsFromAnotherAddressAreNotTaken) {
  ConnectedRig connected;
  connected.session->expectDatagram(UdpKind::udpBind);
  // The datagram is sealed by the real session, which leaves its source address as the only thing
  // wrong with it.
  const Bytes stranger = connected.session->sealDatagram(UdpKind::audioOpus, AudioPayload::write(1, 77, Bytes{1}));
  connected.session->sendDatagramFromElsewhere(stranger);
  settleMedia(*connected.session, *connected.rig.reports);
  for (const auto& packet : connected.rig.reports->read([&] { return connected.rig.reports->audio; }))
    EXPECT_NE(packet.second, 77u);
}

TEST(DirectMediaPath, TheAnnouncedPortWinsUnlessItIsNoPort) {
  struct Row {
    const char* name;
    bool profileHasThePort;
    std::optional<nlohmann::json> announced;
  };
  // The null in the first row is a placeholder for the host's real port, which is known only once
  // the row's host exists. An empty optional means that no port is announced.
  for (const Row& row : {Row{"announced", false, nlohmann::json()}, Row{"none announced", true, std::nullopt},
                         Row{"out of range", true, nlohmann::json(70000)}, Row{"as text", true, nlohmann::json("1")},
                         Row{"zero", true, nlohmann::json(0)}}) {
    SCOPED_TRACE(row.name);
    ScriptedHost host;
    ClientRig rig;
    HostProfile profile = host.profile();
    // The profile gets a port that is not the host's, so the bind can arrive only if the announced
    // port was used. In the other rows the profile is right and the announcement is missing or
    // unusable.
    if (!row.profileHasThePort) profile.udpPort = 9;
    rig.client->connect(profile, defaultRequest());
    auto session = host.accept();
    HandshakeScript script;
    script.udpPort = row.announced;
    if (row.announced && row.announced->is_null()) script.udpPort = host.udpPort();
    session->runHandshake(script);
    // The arrival of the bind at the host's socket is itself the proof of which port was chosen.
    EXPECT_TRUE(session->expectDatagram(UdpKind::udpBind).plaintext.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, MediaPath, testing::Values(Road::direct, Road::cloud), roadName);

}  // namespace
}  // namespace varnox::test
