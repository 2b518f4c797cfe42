/*
 * Tests the client's cloud road over a loopback pair of channels, without any cloud service. The
 * client asks the road for a channel, and the test plays the host on the other end with the same
 * scripted session as over a direct connection. The first cases cover how the road is chosen and
 * how its failure is shown; the rest start from a finished handshake and check message order, loss
 * and a deliberate disconnect. Cases that expect a loss to be final turn automatic reconnecting
 * off first.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/viewer/client/ClientHarness.hpp"
#include "transport/rudp/RudpChannelCore.hpp"
#include "viewer/client/VarnoxClientError.hpp"

namespace varnox::test {
namespace {

using Case = ConnectionPhase::Case;

TEST(CloudRoad, AHostWithoutAddressIsBrokeredAndHandshakesOverTheChannel) {
  CloudConnectedRig cloud;
  std::vector<ConnectionPhase> phases = cloud.rig.phases();
  // The exact count also shows that no direct attempt was announced in between. The first entry
  // precedes the attempt and is not compared.
  ASSERT_EQ(phases.size(), 4u);
  EXPECT_EQ(phases[1], ConnectionPhase::connecting("Connecting to Cloud Host\u2026"));
  EXPECT_EQ(phases[2], ConnectionPhase::connecting("Brokering P2P / Relay to Cloud Host\u2026"));
  EXPECT_EQ(phases[3], ConnectionPhase::connected());
  EXPECT_EQ(cloud.startSession, defaultRequest().startSessionMessage());
  // The tier is the link's, and the bind reaches the host over the link.
  ASSERT_TRUE(cloud.rig.reports->waitFor([&] { return !cloud.rig.reports->stats.empty(); }));
  EXPECT_EQ(cloud.rig.reports->read([&] { return cloud.rig.reports->stats.back().transportTier; }), "P2P");
  EXPECT_TRUE(cloud.session->expectDatagram(UdpKind::udpBind).plaintext.empty());
}

TEST(CloudRoad, AFailedDirectAttemptGoesOnThroughTheCloudWithoutAWord) {
  ScriptedHost host;
  auto road = std::make_shared<LoopbackCloudRoad>();
  ClientRig rig(quickTunables(), road);
  HostProfile profile = host.profile("Both");
  profile.cloudDeviceId = "device-9";
  // The profile already holds the host's address, so the client does try the direct road first,
  // finds nobody listening and turns to the cloud. The quick tunables limit that first try to 200
  // milliseconds.
  host.stopListening();
  rig.client->connect(profile, defaultRequest());
  auto session = host.sessionOver(road->nextHostEnd());
  session->runHandshake();
  session->expect("start_session");
  ASSERT_TRUE(rig.waitForPhase(Case::connected));
  std::vector<ConnectionPhase> phases = rig.phases();
  EXPECT_EQ(phases[2], ConnectionPhase::connecting("Brokering P2P / Relay to Both\u2026"));
  // Searches the whole history, because a failed phase that was shown briefly and then replaced
  // would not be the last one.
  EXPECT_EQ(std::count_if(phases.begin(), phases.end(), [](const auto& p) { return p.kind() == Case::failed; }), 0);
}

TEST(CloudRoad, TheRoadsFailureIsTheAttemptsFailure) {
  ScriptedHost host;
  auto road = std::make_shared<LoopbackCloudRoad>();
  // Set before connecting, so the road's first answer is already the refusal. Its message must
  // reach the user unchanged.
  road->refuseWith(
      std::make_exception_ptr(DomainError(cloudErrorDomain, 403, "Target computer declined the connection.")));
  ClientRig rig(ClientTunables{}, road);
  rig.client->connect(cloudOnlyProfile(host), defaultRequest());
  ASSERT_TRUE(rig.waitForPhase(Case::failed));
  EXPECT_EQ(rig.phases().back(), ConnectionPhase::failed("Target computer declined the connection."));
}

TEST(CloudRoad, ControlMessagesTravelAsChannelFrames) {
  CloudConnectedRig cloud;
  // Goes from host to viewer; the request_idr below covers the other direction.
  cloud.session->send({{"type", "clipboard_set"}, {"text", "over the channel"}});
  ASSERT_TRUE(cloud.rig.reports->waitFor([&] { return !cloud.rig.reports->clipboards.empty(); }));
  cloud.rig.client->requestIdr();
  EXPECT_EQ(cloud.session->expect("request_idr")["type"], "request_idr");
}

// Messages of the viewer that the host has not read yet wait for it in
// order, as in a TCP connection's buffers, however many pile up while the
// host is busy sending media; the road stays up.
TEST(CloudRoad, MessagesTheHostHasNotReadYetWaitForItInOrder) {
  CloudConnectedRig cloud;
  // Three times the channel's limit of ready frames, so a road that dropped frames or closed at
  // that limit would fail here.
  constexpr std::size_t count = 3 * RudpChannelCore::maxReadyFrames;
  for (std::size_t i = 0; i < count; ++i) cloud.rig.client->sendClipboard("text " + std::to_string(i), false);
  // Shows that media still gets through while all those messages lie unread.
  settleMedia(*cloud.session, *cloud.rig.reports);
  for (std::size_t i = 0; i < count; ++i)
    EXPECT_EQ(cloud.session->expect("clipboard_set")["text"], "text " + std::to_string(i));
  // Lets a loss that is already posted to the main loop be recorded before the phase is checked.
  cloud.rig.drainMain();
  EXPECT_EQ(cloud.rig.phases().back(), ConnectionPhase::connected());
}

TEST(CloudRoad, AFrameThatDoesNotOpenEndsTheSession) {
  CloudConnectedRig cloud;
  // With reconnecting on, the loss would lead to another attempt and not to the failed phase
  // awaited below.
  cloud.rig.client->setAutoReconnectEnabled(false);
  // Forty bytes that were never sealed with the session's key, written as a frame of their own, so
  // the viewer's cipher has to reject them.
  cloud.session->writeFrame(Bytes(40, 0xAB));
  ASSERT_TRUE(cloud.rig.waitForPhase(Case::failed));
  EXPECT_EQ(cloud.rig.phases().back(), ConnectionPhase::failed("Connection lost"));
}

TEST(CloudRoad, TheHostClosingTheChannelIsALoss) {
  CloudConnectedRig cloud;
  cloud.rig.client->setAutoReconnectEnabled(false);
  // Closes without any goodbye message, so the viewer has only the end of the channel to go by.
  cloud.session->close();
  ASSERT_TRUE(cloud.rig.waitForPhase(Case::failed));
  EXPECT_EQ(cloud.rig.phases().back(), ConnectionPhase::failed("Connection lost"));
}

TEST(CloudRoad, ClosingOwnChannelOnDisconnectIsNoLoss) {
  CloudConnectedRig cloud;
  cloud.rig.client->disconnect(true);
  std::vector<nlohmann::json> messages = cloud.session->readUntilClosed();
  // Pings depend on timing and may or may not be among the messages, so they are removed before
  // counting.
  std::erase_if(messages, [](const nlohmann::json& m) { return m["type"] == "ping"; });
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["type"], "disconnect");
  // The closing of the channel may still be on its way through the main loop; the phase has to
  // stay disconnected after it has been handled.
  cloud.rig.drainMain();
  EXPECT_EQ(cloud.rig.phases().back(), ConnectionPhase::disconnected());
}

}  // namespace
}  // namespace varnox::test
