/*
 * Opens a path between two hosts behind separate NATs, then runs a channel at each end of it under
 * packet loss. Each end binds its socket and gathers its candidates inside its own host's
 * namespace, both ends establish the link at the same time, and the very sockets that did so are
 * handed to the channels. Loss is added only once both links stand, so it strikes the streamed
 * messages and not the setup.
 */
#include <gtest/gtest.h>

#include <future>

#include "tests/support/NatLab.hpp"
#include "tests/support/StunServer.hpp"
#include "tests/transport/rudp/RudpChannelHarness.hpp"
#include "tests/transport/rudp/TestChannel.hpp"

namespace varnox {
namespace {

using test::NatLab;

// The candidates were gathered through this socket and are of use only with it, so the two travel
// together until the channel takes the descriptor.
struct NatEnd {
  VarnoxPosixUdp::BoundSocket socket;
  std::vector<CloudTransportCandidate> candidates;
};

// Two hosts behind NAT routers punch a path with real STUN candidates, then
// the public network drops 5 % of the UDP datagrams crossing it in each
// direction while both ends stream messages at each other.
TEST(VarnoxRudpChannelNatTest, EveryMessageArrivesInOrderAcrossNatWithLoss) {
  if (std::optional<std::string> reason = NatLab::unavailableReason()) GTEST_SKIP() << "skipped: " << *reason;
  if (std::optional<std::string> reason = test::StunServer::unavailableReason()) GTEST_SKIP() << "skipped: " << *reason;

  NatLab lab;
  test::StunServer::Options stunOptions;
  stunOptions.listenIp = NatLab::serverAddress;
  stunOptions.netns = lab.publicNs();
  test::StunServer stun(stunOptions);

  auto prepare = [&](NatLab::Side side) {
    return lab.runIn(lab.hostNs(side), [&] {
      NatEnd end;
      end.socket = VarnoxPosixUdp::bindEphemeral();
      end.candidates =
          VarnoxPosixUdp::gatherCandidates(end.socket.fd.get(), end.socket.localPort, {stun.hostAndPort()});
      return end;
    });
  };
  NatEnd a = prepare(NatLab::Side::a);
  NatEnd b = prepare(NatLab::Side::b);
  ASSERT_FALSE(a.candidates.empty());
  ASSERT_EQ(a.candidates.back().kind, "server_reflexive");
  ASSERT_EQ(b.candidates.back().kind, "server_reflexive");

  const Bytes secret(24, 0x42);
  auto establish = [&](NatLab::Side side, const NatEnd& self, const NatEnd& peer, bool isHost) {
    // `side` and `isHost` are copied because they end with this call while the task still runs;
    // `self` and `peer` refer to the test's own `a` and `b`, which outlive both tasks.
    return std::async(std::launch::async, [&, side, isHost] {
      return lab.runIn(lab.hostNs(side), [&] {
        return VarnoxPosixUdp::establishLink(self.socket.fd.get(), "nat-session", secret, peer.candidates, std::nullopt,
                                             isHost, 9.0);
      });
    });
  };
  // Both tasks must be running before either result is awaited, since punching needs the two ends
  // to send during the same stretch of time.
  auto viewerLink = establish(NatLab::Side::a, a, b, false);
  auto hostLink = establish(NatLab::Side::b, b, a, true);
  VarnoxEstablishedUdpLink viewerEnd = viewerLink.get();
  VarnoxEstablishedUdpLink hostEnd = hostLink.get();
  EXPECT_EQ(viewerEnd.tier(), "P2P");
  // Each end sees the other's router, not an address behind it, which shows that the path really
  // crosses both NATs.
  EXPECT_EQ(viewerEnd.remoteAddr().addressText(), NatLab::routerPublicAddress(NatLab::Side::b));
  EXPECT_EQ(hostEnd.remoteAddr().addressText(), NatLab::routerPublicAddress(NatLab::Side::a));

  lab.addUdpLoss(lab.publicNs(), 5);

  test::Inbox viewerFrames, hostFrames;
  std::atomic<bool> closed{false};
  test::TestChannel viewer(VarnoxRudpChannel::create(viewerEnd, std::move(a.socket.fd), {}, [&] { closed = true; }));
  test::TestChannel host(VarnoxRudpChannel::create(hostEnd, std::move(b.socket.fd), {}, [&] { closed = true; }));
  viewer->setControlFrameHandler([&](Bytes frame) { viewerFrames.add(frame); });
  host->setControlFrameHandler([&](Bytes frame) { hostFrames.add(frame); });
  // The two seeds give the directions different size sequences, so messages that ended up on the
  // wrong side would not compare equal.
  std::vector<Bytes> toHost = test::numberedMessages(300, 3000, 11);
  std::vector<Bytes> toViewer = test::numberedMessages(300, 3000, 12);
  for (std::size_t i = 0; i < toHost.size(); ++i) {
    viewer->sendFrame(toHost[i]);
    host->sendFrame(toViewer[i]);
  }
  ASSERT_TRUE(hostFrames.waitForCount(toHost.size()));
  ASSERT_TRUE(viewerFrames.waitForCount(toViewer.size()));
  EXPECT_EQ(hostFrames.items(), toHost);
  EXPECT_EQ(viewerFrames.items(), toViewer);
  EXPECT_FALSE(closed);
  // Both channels go before the lab.
  viewer.reset();
  host.reset();
}

}  // namespace
}  // namespace varnox
