/*
 * Checks the feedback figures on their own, then the client's periodic work against a scripted
 * host: keepalive pings and binds, feedback records, the silence limit and the key-frame request
 * for a stuck frame. Ticks run in real time, shortened where a test needs many of them, while the
 * silence and stuck-frame limits are measured on a manual clock. A test that moves that clock
 * first makes sure that earlier traffic has been handled, and then waits for a later tick or
 * message to show the effect.
 */
#include <gtest/gtest.h>

#include "core/media/NetFeedbackPacket.hpp"
#include "core/media/VideoFragmentWriter.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/viewer/client/ClientHarness.hpp"
#include "viewer/client/FeedbackReport.hpp"

namespace varnox::test {
namespace {

using namespace std::chrono_literals;
using Case = ConnectionPhase::Case;

TEST(FeedbackReport, WindowFiguresFollowTheirFormulas) {
  struct Row {
    ReassemblerWindowStats stats;
    FeedbackReport::Window window;
  };
  auto stats = [](std::int64_t completed, std::int64_t dropped, std::int64_t fec, std::int64_t received,
                  std::int64_t missing, std::uint64_t bytes) {
    return ReassemblerWindowStats{completed, dropped, fec, received, missing, bytes};
  };
  // The window columns are loss per mille, frames per second times ten, kbit/s, dropped and
  // recovered. One missing of three gives 1000 / 3 = 333, and an empty window gives 0 instead of
  // dividing by zero. Seven frames give 7 × 20 = 140, and 62'500 bytes give 62'500 × 16 / 1000 =
  // 1000. Loss comes from fragments, not from dropped frames. The frame rate stops at 65535 and
  // the bitrate at 32 bits, but the two frame counts stay whole here.
  const std::vector<Row> rows = {
      {stats(0, 0, 0, 0, 0, 0), {0, 0, 0, 0, 0}},
      {stats(0, 1, 0, 0, 3, 0), {1000, 0, 0, 1, 0}},
      {stats(0, 0, 0, 2, 1, 0), {333, 0, 0, 0, 0}},
      {stats(7, 0, 2, 100, 0, 62'500), {0, 140, 1000, 0, 2}},
      {stats(5000, 70000, 80000, 1, 0, 999), {0, 65535, 15, 70000, 80000}},
      {stats(0, 0, 0, 0, 0, ~std::uint64_t{0}), {0, 0, 4'294'967'295u, 0, 0}},
  };
  for (const Row& row : rows) EXPECT_EQ(FeedbackReport::summarize(row.stats), row.window);
}

TEST(FeedbackReport, RoundTripsAndFlags) {
  const FeedbackReport::Window window{12, 140, 1000, 1, 2};
  // Times are stored in tenths of a millisecond and cut off, not rounded: 23.47 gives 234, and the
  // smallest sample, 18.25, gives 182.
  NetFeedbackPacket record = FeedbackReport::packet(window, 23.47, {30.0, 18.25, 40.0}, false);
  EXPECT_EQ(record.rttMsX10, 234);
  EXPECT_EQ(record.minRttMsX10, 182);
  EXPECT_EQ(record.lossPermille, 12);
  EXPECT_EQ(record.decodeFpsX10, 140);
  EXPECT_EQ(record.rxKbps, 1000u);
  EXPECT_EQ(record.droppedFrames, 1);
  EXPECT_EQ(record.fecRecovered, 2);
  EXPECT_EQ(record.flags, 0);
  // No samples: the minimum is the latest time; beyond 16 bits it is clamped.
  record = FeedbackReport::packet(window, 7000, {}, true);
  EXPECT_EQ(record.rttMsX10, 65535);
  EXPECT_EQ(record.minRttMsX10, 65535);
  EXPECT_EQ(record.flags, NetFeedbackPacket::flagAutoBitrateOff);
  // A negative time becomes 0 instead of wrapping round to a large unsigned value.
  EXPECT_EQ(FeedbackReport::packet(window, -3, {}, false).rttMsX10, 0);
  // Only the record is clamped to its 16 bits.
  record = FeedbackReport::packet({0, 0, 0, 70000, 80000}, 1, {}, false);
  EXPECT_EQ(record.droppedFrames, 65535);
  EXPECT_EQ(record.fecRecovered, 65535);
}

ClientTunables quickTicks() {
  ClientTunables tunables;
  tunables.keepaliveFirst = 20ms;
  tunables.keepalivePeriod = 20ms;
  tunables.feedbackFirst = 20ms;
  tunables.feedbackPeriod = 20ms;
  return tunables;
}

TEST(Timers, KeepaliveBindsAndPingsWithTheWallClock) {
  CloudConnectedRig cloud(quickTicks());
  *cloud.rig.wallMicros = 1'700'000'000'123'456;
  // A bind for each tick as well as the first one of the session.
  cloud.session->expectDatagram(UdpKind::udpBind);
  cloud.session->expectDatagram(UdpKind::udpBind);
  // Ticks that ran before the wall clock was set carry another time, so pings are read until the
  // set one appears.
  nlohmann::json ping = cloud.session->expect("ping");
  while (ping["ts_us"] != 1'700'000'000'123'456) ping = cloud.session->expect("ping");
  EXPECT_EQ(ping, (nlohmann::json{{"type", "ping"}, {"ts_us", 1'700'000'000'123'456}}));
}

TEST(Timers, FeedbackCarriesTheWindowAndTheBitrateFlag) {
  CloudConnectedRig cloud(quickTicks());
  // A whole frame of three fragments.
  VideoFrameHeader header{1, VideoCodec::hevc420, true, false, 640, 480, 1};
  for (auto& [kind, payload] : HostSession::videoPayloads(header, Bytes(3000, 1), 0))
    cloud.session->sendDatagram(kind, payload);
  NetFeedbackPacket record;
  // Windows that closed before the frame was complete report 0 frames and are passed over. The one
  // that holds it gives 1 × 20 = 20, that is 2.0 frames per second.
  do {
    record = *NetFeedbackPacket::decode(cloud.session->expectDatagram(UdpKind::netFeedback).plaintext);
  } while (record.decodeFpsX10 == 0);
  EXPECT_EQ(record.decodeFpsX10, 20);
  EXPECT_EQ(record.rxKbps, 48u);  // 3000 bytes × 16 / 1000
  EXPECT_EQ(record.flags, 0);
  cloud.rig.client->updateStreamConfig(VideoCodec::hevc420, 8000, true, false, std::nullopt, std::nullopt, false);
  cloud.session->expect("set_stream_config");
  // Records made before the new setting took effect may still be on their way, so this reads on
  // until the flag shows.
  do {
    record = *NetFeedbackPacket::decode(cloud.session->expectDatagram(UdpKind::netFeedback).plaintext);
  } while (record.flags == 0);
  EXPECT_EQ(record.flags, NetFeedbackPacket::flagAutoBitrateOff);
}

// Waits for a keepalive tick that ran after this call: its ping carries the
// wall-clock time set here.
void awaitTick(ConnectedRig& connected, std::uint64_t marker) {
  *connected.rig.wallMicros = marker;
  nlohmann::json ping;
  do {
    ping = connected.session->expect("ping");
  } while (ping["ts_us"] != marker);
}

TEST(Timers, SilenceBeyondTheLimitIsALossAndTheLimitItselfIsNot) {
  ManualClock clock;
  ConnectedRig connected(quickTicks(), {}, &clock);
  // Without this a loss could lead to a new attempt to connect instead of the failed phase awaited
  // below.
  connected.rig.client->setAutoReconnectEnabled(false);
  // Exactly the limit. The tick awaited next runs with the clock here, so a check that treated 12
  // s as a loss would have fired.
  clock.advance(12s);
  awaitTick(connected, 1'000'001);
  // A pong is a sign of life: the limit counts from it.
  const std::size_t before = connected.rig.reports->read([&] { return connected.rig.reports->stats.size(); });
  *connected.rig.wallMicros = 2'000'000;
  connected.session->send({{"type", "pong"}, {"ts_us", 1'999'000}});
  ASSERT_TRUE(connected.rig.reports->waitFor([&] { return connected.rig.reports->stats.size() > before; }));
  // 24 s since the start but only 12 s since the pong, so the session must still be up. Phases are
  // delivered on the main executor, which is drained before the last one is read.
  clock.advance(12s);
  awaitTick(connected, 2'000'001);
  connected.rig.drainMain();
  EXPECT_EQ(connected.rig.phases().back(), ConnectionPhase::connected());
  clock.advance(1ms);
  ASSERT_TRUE(connected.rig.waitForPhase(Case::failed));
  EXPECT_EQ(connected.rig.phases().back(), ConnectionPhase::failed("Connection lost"));
  EXPECT_NO_THROW(connected.session->readUntilClosed());
}

TEST(Timers, AFrameLeftIncompleteTooLongAsksForAKeyFrame) {
  ManualClock clock;
  CloudConnectedRig cloud(ClientTunables{}, &clock);
  cloud.session->expectDatagram(UdpKind::udpBind);
  VideoFrameHeader header{1, VideoCodec::hevc420, true, false, 640, 480, 1};
  auto packets = HostSession::videoPayloads(header, Bytes(3000, 1), 0);
  // Only one of the fragments goes out, so the frame can never be completed. It must have been
  // taken in before the clock moves, or its waiting time would start too late.
  cloud.session->sendDatagram(packets[0].first, packets[0].second);
  settleMedia(*cloud.session, *cloud.rig.reports);
  // With no round-trip time yet the threshold is 80 ms.
  clock.advance(79ms);
  for (const nlohmann::json& message : cloud.session->readFor(200ms)) EXPECT_NE(message["type"], "request_idr");
  // 81 ms in all, just past the threshold.
  clock.advance(2ms);
  EXPECT_EQ(cloud.session->expect("request_idr")["type"], "request_idr");
}

}  // namespace
}  // namespace varnox::test
