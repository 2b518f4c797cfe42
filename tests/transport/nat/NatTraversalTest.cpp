/*
 * Puts two link ends behind separate NATs in a network-namespace lab and checks that they connect
 * directly, or through the relay once UDP between the routers is dropped. The fixture starts a
 * STUN server and a relay in the lab's public namespace. A test then gathers candidates on each
 * side, swaps them, establishes both links concurrently and sends a payload each way. The sockets
 * belong to the test's two ends, while the links work from raw descriptors.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/net/UdpSocket.hpp"
#include "tests/support/NatLab.hpp"
#include "tests/support/StunServer.hpp"
#include "tests/support/cloud/StandInRelay.hpp"
#include "transport/VarnoxPosixUdp.hpp"
#include "transport/VarnoxUdpBroker.hpp"

namespace varnox {
namespace {

using namespace std::chrono_literals;
using test::NatLab;

// Both ends must be given the same id and secret. The relay session uses this id with "-relay"
// appended, so a relayed link is checked against the hash of the longer string.
const std::string sessionId = "vx-0e7d9c1b-5a4f-4c3e-8d2b-6a1f0e9d8c7b";
const Bytes punchSecret(24, 0xA5);

// One end of a session: a socket made inside its host's namespace and the
// candidates it gathered there, against the STUN server on the public side.
struct End {
  VarnoxPosixUdp::BoundSocket socket;
  std::vector<CloudTransportCandidate> candidates;
};

class NatTraversalTest : public ::testing::Test {
 protected:
  // A skip returns from here with the later pointers still null, and gtest then leaves out the
  // test body. The lab comes first because both servers need its public namespace; they share one
  // address there and so get different ports.
  void SetUp() override {
    if (auto reason = NatLab::unavailableReason()) GTEST_SKIP() << *reason;
    if (auto reason = test::StunServer::unavailableReason()) GTEST_SKIP() << *reason;
    lab = std::make_unique<NatLab>();
    stun = std::make_unique<test::StunServer>(test::StunServer::Options{NatLab::serverAddress, lab->publicNs(), 3478});
    relay = std::make_unique<testcloud::StandInRelay>(
        testcloud::RelayTokenSigner(),
        testcloud::StandInRelay::Options{NatLab::serverAddress, lab->publicNs(), 3479, std::chrono::seconds(120)});
  }

  // On Linux a socket stays in the namespace it was created in, so the descriptor keeps sending
  // from behind this side's NAT after runIn returns, whichever thread uses it.
  std::unique_ptr<End> gatherOn(NatLab::Side side) {
    return lab->runIn(lab->hostNs(side), [&] {
      auto end = std::make_unique<End>();
      end->socket = VarnoxPosixUdp::bindEphemeral();
      // The namespace's own interfaces: only the lab's private address.
      end->candidates =
          VarnoxPosixUdp::gatherCandidates(end->socket.fd.get(), end->socket.localPort, {stun->hostAndPort()});
      return end;
    });
  }

  std::optional<RelayGrant> grant(const char* role) const {
    return RelayGrant::fromJson(relay->signer().grant(relay->endpoint(), sessionId + "-relay", role,
                                                      testcloud::RelayTokenSigner::expiryInAnHour()));
  }

  // Both ends establish at the same time, as they do after the signalling.
  std::pair<VarnoxEstablishedUdpLink, VarnoxEstablishedUdpLink> establish(const End& viewer, const End& host) {
    // The async policy matters: a deferred task would run the viewer's whole attempt inside its
    // get(), before the host had begun to answer.
    auto viewerLink = std::async(std::launch::async, [&] {
      return VarnoxPosixUdp::establishLink(viewer.socket.fd.get(), sessionId, punchSecret, host.candidates,
                                           grant("viewer"), false, 9.0);
    });
    auto hostLink = std::async(std::launch::async, [&] {
      return VarnoxPosixUdp::establishLink(host.socket.fd.get(), sessionId, punchSecret, viewer.candidates,
                                           grant("host"), true, 9.0);
    });
    return {viewerLink.get(), hostLink.get()};
  }

  // A payload sent over one link arrives at the other end's socket and passes its inbound filter.
  static bool carries(const VarnoxEstablishedUdpLink& from, const VarnoxEstablishedUdpLink& to) {
    // UDP may lose a datagram, so the payload is sent again about every 20 ms for up to 3 s.
    // Whatever else is still queued on the socket, such as leftovers from establishing, is read
    // and passed over by the comparison.
    Bytes payload = {0x56, 0x58, 0x42};
    std::array<std::uint8_t, 2048> buffer;
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < deadline) {
      from.sendPayload(payload);
      std::this_thread::sleep_for(20ms);
      while (auto received = platform::udp::receiveFrom(to.fd(), buffer)) {
        auto inner = to.inboundPayload(ByteView(buffer.data(), received->size), received->from);
        if (inner && Bytes(inner->begin(), inner->end()) == payload) return true;
      }
    }
    return false;
  }

  // Members are destroyed in reverse order, so the relay and the STUN server stop before the lab
  // whose namespace they run in.
  std::unique_ptr<NatLab> lab;
  std::unique_ptr<test::StunServer> stun;
  std::unique_ptr<testcloud::StandInRelay> relay;
};

TEST_F(NatTraversalTest, EndsBehindTwoNatsPunchADirectPath) {
  auto viewer = gatherOn(NatLab::Side::a);
  auto host = gatherOn(NatLab::Side::b);
  ASSERT_EQ(viewer->candidates.size(), 2u);
  EXPECT_EQ(
      viewer->candidates[0],
      (CloudTransportCandidate{
          "host_lan", NatLab::hostAddress(NatLab::Side::a) + ":" + std::to_string(viewer->socket.localPort), 1000}));
  EXPECT_EQ(viewer->candidates[1].kind, "server_reflexive");
  // Only the address is compared, as a prefix ending in the colon, because the NAT chooses the
  // public port.
  EXPECT_EQ(viewer->candidates[1].addr.rfind(NatLab::routerPublicAddress(NatLab::Side::a) + ":", 0), 0u);
  ASSERT_EQ(host->candidates.size(), 2u);

  auto [viewerLink, hostLink] = establish(*viewer, *host);
  EXPECT_EQ(viewerLink.tier(), "P2P");
  EXPECT_EQ(hostLink.tier(), "P2P");
  EXPECT_EQ(viewerLink.remoteAddr().addressText(), NatLab::routerPublicAddress(NatLab::Side::b));
  EXPECT_EQ(hostLink.remoteAddr().addressText(), NatLab::routerPublicAddress(NatLab::Side::a));
  EXPECT_TRUE(carries(viewerLink, hostLink));
  EXPECT_TRUE(carries(hostLink, viewerLink));
}

TEST_F(NatTraversalTest, TheRelayCarriesTheLinkWhenDirectUdpBetweenTheNatsIsDropped) {
  // The STUN server stays reachable, so both ends still gather two candidates and only the path
  // between the routers fails.
  lab->dropUdpBetweenRouters();
  auto viewer = gatherOn(NatLab::Side::a);
  auto host = gatherOn(NatLab::Side::b);
  ASSERT_EQ(viewer->candidates.size(), 2u);
  ASSERT_EQ(host->candidates.size(), 2u);

  auto [viewerLink, hostLink] = establish(*viewer, *host);
  EXPECT_EQ(viewerLink.tier(), "Relay");
  EXPECT_EQ(hostLink.tier(), "Relay");
  EXPECT_EQ(viewerLink.remoteAddr().addressText(), NatLab::serverAddress);
  EXPECT_EQ(viewerLink.relayHash(), VarnoxUdpBroker::relaySessionHash(sessionId + "-relay"));
  EXPECT_TRUE(carries(viewerLink, hostLink));
  EXPECT_TRUE(carries(hostLink, viewerLink));
  EXPECT_GE(relay->stats().forwarded, 4);
}

}  // namespace
}  // namespace varnox
