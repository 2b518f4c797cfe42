#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/base/Hex.hpp"
#include "transport/VarnoxLinkEstablishment.hpp"
#include "transport/VarnoxPosixUdp.hpp"
#include "transport/VarnoxRelayDatagram.hpp"

namespace varnox {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::Ipv4SocketAddress;
namespace Broker = VarnoxUdpBroker;

Ipv4SocketAddress addr(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint16_t port) {
  return {(a << 24) | (b << 16) | (c << 8) | d, port};
}

const PunchTag tag = Broker::computePunchTag(asBytes("secret"), "vx-session");
const RelaySessionHash relayHash = Broker::relaySessionHash("vx-relay");
const Ipv4SocketAddress relayAddr = addr(192, 0, 2, 10, 3479);
const Ipv4SocketAddress lanPeer = addr(192, 168, 1, 20, 5000);
const Ipv4SocketAddress publicPeer = addr(203, 0, 113, 7, 6000);
const Bytes registerBytes = VarnoxRelayDatagram::registerDatagram(R"({"session_id":"vx-relay"})");

Bytes bytes(ByteView view) { return {view.begin(), view.end()}; }
Bytes probe() { return bytes(Broker::punchDatagram(Broker::PunchType::probe, tag)); }
Bytes ack() { return bytes(Broker::punchDatagram(Broker::PunchType::ack, tag)); }
Bytes viaRelay(ByteView inner) { return VarnoxRelayDatagram::dataDatagram(relayHash, inner); }

struct Sent {
  Clock::duration at;
  Bytes datagram;
  Ipv4SocketAddress to;
};

// Drives one establishment the way the blocking loop does: a poll every 6 ms
// of simulated time.
struct Harness {
  explicit Harness(VarnoxLinkEstablishment::Setup setup)
      : establishment(std::move(setup), start, [this](ByteView datagram, const Ipv4SocketAddress& to) {
          sent.push_back({now - start, bytes(datagram), to});
        }) {}

  void runUntil(Clock::duration elapsed) {
    while (now - start < elapsed) {
      establishment.poll(now);
      now += 6ms;
    }
  }
  std::optional<VarnoxEstablishedUdpLink> deliver(const Bytes& datagram, const Ipv4SocketAddress& from) {
    return establishment.receive(datagram, from, now, 42);
  }
  std::optional<Clock::duration> firstSend(const Bytes& datagram, const Ipv4SocketAddress& to) const {
    for (const Sent& s : sent)
      if (s.datagram == datagram && s.to == to) return s.at;
    return std::nullopt;
  }
  int count(const Bytes& datagram, const Ipv4SocketAddress& to) const {
    int n = 0;
    for (const Sent& s : sent) n += s.datagram == datagram && s.to == to;
    return n;
  }

  Clock::time_point start = Clock::time_point{} + 1000h;
  Clock::time_point now = start;
  std::vector<Sent> sent;
  VarnoxLinkEstablishment establishment;
};

VarnoxLinkEstablishment::Setup setupWith(std::vector<Ipv4SocketAddress> lan, std::vector<Ipv4SocketAddress> pub,
                                         bool relay, bool isHost = false) {
  VarnoxLinkEstablishment::Setup setup;
  setup.tag = tag;
  setup.lanTargets = std::move(lan);
  setup.publicTargets = std::move(pub);
  if (relay) setup.relay = VarnoxLinkEstablishment::Relay{relayAddr, relayHash, registerBytes};
  setup.isHost = isHost;
  return setup;
}

TEST(VarnoxLinkEstablishmentTest, StartDelaysWithLanTargets) {
  Harness h(setupWith({lanPeer}, {publicPeer}, true));
  h.runUntil(1s);
  EXPECT_EQ(h.firstSend(probe(), lanPeer), 0ms);
  EXPECT_EQ(h.firstSend(probe(), publicPeer), 120ms);
  // Rounds are 60 ms apart: the first at or after 0.65 s is at 0.66 s.
  EXPECT_EQ(h.firstSend(registerBytes, relayAddr), 660ms);
  EXPECT_EQ(h.count(probe(), lanPeer), 17);
}

TEST(VarnoxLinkEstablishmentTest, StartDelaysWithoutLanTargets) {
  Harness publicOnly(setupWith({}, {publicPeer}, true));
  publicOnly.runUntil(1s);
  EXPECT_EQ(publicOnly.firstSend(probe(), publicPeer), 0ms);
  EXPECT_EQ(publicOnly.firstSend(registerBytes, relayAddr), 660ms);

  // Only a relay: it is registered with from the first round, every round
  // until the registered reply, which is answered with a relayed probe at once.
  Harness relayOnly(setupWith({}, {}, true));
  relayOnly.runUntil(130ms);
  EXPECT_EQ(relayOnly.firstSend(registerBytes, relayAddr), 0ms);
  EXPECT_EQ(relayOnly.count(registerBytes, relayAddr), 3);
  auto registered = VarnoxRelayDatagram::registeredDatagram(relayHash, 0x5A);
  EXPECT_FALSE(relayOnly.deliver(bytes(registered), relayAddr));
  EXPECT_TRUE(relayOnly.establishment.registered());
  EXPECT_EQ(relayOnly.sent.back().datagram, viaRelay(probe()));
  relayOnly.runUntil(400ms);
  EXPECT_EQ(relayOnly.count(registerBytes, relayAddr), 3);
  EXPECT_GE(relayOnly.count(viaRelay(probe()), relayAddr), 5);
  EXPECT_EQ(relayOnly.count(viaRelay(ack()), relayAddr), 0);
}

TEST(VarnoxLinkEstablishmentTest, NothingToProbeSendsOnlyAcksToALearnedProber) {
  Harness h(setupWith({}, {}, false));
  h.runUntil(300ms);
  EXPECT_TRUE(h.sent.empty());
  EXPECT_FALSE(h.deliver(probe(), publicPeer));
  EXPECT_EQ(h.establishment.learnedProber(), publicPeer);
  h.sent.clear();
  h.runUntil(500ms);
  ASSERT_FALSE(h.sent.empty());
  for (const Sent& s : h.sent) {
    EXPECT_EQ(s.datagram, ack());
    EXPECT_EQ(s.to, publicPeer);
  }
  // A later prober replaces the earlier one.
  h.deliver(probe(), lanPeer);
  EXPECT_EQ(h.establishment.learnedProber(), lanPeer);
}

TEST(VarnoxLinkEstablishmentTest, DirectAckFromAnySourceEstablishesWithTierByAddress) {
  struct Case {
    Ipv4SocketAddress from;
    const char* tier;
  };
  for (const Case& c : {Case{lanPeer, "LAN"}, Case{publicPeer, "P2P"}, Case{addr(100, 64, 0, 9, 7000), "LAN"},
                        Case{addr(198, 51, 100, 99, 1), "P2P"}}) {
    Harness h(setupWith({lanPeer}, {publicPeer}, true, true));
    h.runUntil(100ms);
    h.sent.clear();
    auto link = h.deliver(ack(), c.from);
    ASSERT_TRUE(link) << c.tier;
    EXPECT_EQ(link->tier(), c.tier);
    EXPECT_EQ(link->remoteAddr(), c.from);
    EXPECT_FALSE(link->relayHash());
    EXPECT_TRUE(link->isHost());
    EXPECT_EQ(link->punchTag(), tag);
    EXPECT_EQ(link->fd(), 42);
    EXPECT_EQ(link->establishedAt(), h.now);
    EXPECT_EQ(h.count(ack(), c.from), 2);
    EXPECT_EQ(h.sent.size(), 2u);
  }
}

TEST(VarnoxLinkEstablishmentTest, ForeignOrDamagedDatagramsAreIgnored) {
  Harness h(setupWith({lanPeer}, {}, true));
  h.runUntil(700ms);
  h.sent.clear();
  Bytes type3 = probe();
  type3[2] = 3;
  Bytes wrongTag = ack();
  wrongTag[10] ^= 1;
  auto registered = VarnoxRelayDatagram::registeredDatagram(relayHash, 0);
  Bytes registered21(registered.begin(), registered.end());
  registered21.push_back(0);
  RelaySessionHash otherHash = relayHash;
  otherHash[0] ^= 1;
  for (const Bytes& datagram : {type3, wrongTag, Bytes{}, Bytes(300, 0x56)}) {
    EXPECT_FALSE(h.deliver(datagram, publicPeer));
    EXPECT_FALSE(h.deliver(datagram, relayAddr));
  }
  Bytes inner18 = ack();
  inner18.pop_back();
  Bytes inner20 = ack();
  inner20.push_back(0);
  for (const Bytes& datagram : {registered21, viaRelay(inner18), viaRelay(inner20),
                                VarnoxRelayDatagram::dataDatagram(otherHash, ack()), ack(), probe()}) {
    // From the relay's address, even a valid bare punch datagram is not a direct one.
    EXPECT_FALSE(h.deliver(datagram, relayAddr)) << toHex(datagram);
  }
  EXPECT_FALSE(h.establishment.registered());
  EXPECT_FALSE(h.establishment.learnedProber());
  EXPECT_TRUE(h.sent.empty());
  // The same bytes from a peer address are a relay datagram nobody asked for.
  EXPECT_FALSE(h.deliver(viaRelay(ack()), publicPeer));
}

TEST(VarnoxLinkEstablishmentTest, ThroughTheRelay) {
  Harness h(setupWith({}, {}, true));
  h.runUntil(10ms);
  h.deliver(bytes(VarnoxRelayDatagram::registeredDatagram(relayHash, 0)), relayAddr);
  // A direct probe proves the direct path, though the link settles on the relay.
  h.deliver(probe(), publicPeer);
  h.sent.clear();
  EXPECT_FALSE(h.deliver(viaRelay(probe()), relayAddr));
  EXPECT_TRUE(h.establishment.peerProbedViaRelay());
  EXPECT_EQ(h.count(viaRelay(ack()), relayAddr), 1);
  h.runUntil(80ms);
  EXPECT_GE(h.count(viaRelay(ack()), relayAddr), 2);
  h.sent.clear();
  auto link = h.deliver(viaRelay(ack()), relayAddr);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->tier(), "Relay");
  EXPECT_EQ(link->remoteAddr(), relayAddr);
  EXPECT_EQ(link->relayHash(), relayHash);
  EXPECT_EQ(h.count(viaRelay(ack()), relayAddr), 2);
  ASSERT_TRUE(link->otherProvenPath());
  EXPECT_EQ(link->otherProvenPath()->addr, publicPeer);
  EXPECT_FALSE(link->otherProvenPath()->relayHash);
}

TEST(VarnoxLinkEstablishmentTest, UnencodableTokenMeansNoRegistration) {
  VarnoxLinkEstablishment::Setup setup = setupWith({}, {}, true);
  setup.relay->registerDatagram.reset();
  Harness h(std::move(setup));
  h.runUntil(500ms);
  EXPECT_TRUE(h.sent.empty());
}

// The two ends can settle on different paths: one takes a direct ack that
// was delayed, the other a relayed ack. Each link then accepts what the
// other end sends on its own path.
TEST(VarnoxLinkEstablishmentTest, EndsThatSettleOnDifferentPathsStillHearEachOther) {
  const Ipv4SocketAddress viewerPublic = addr(198, 51, 100, 2, 41000);
  const Ipv4SocketAddress hostPublic = addr(203, 0, 113, 2, 42000);
  Harness viewer(setupWith({}, {hostPublic}, true, false));
  Harness host(setupWith({}, {viewerPublic}, true, true));
  auto registered = bytes(VarnoxRelayDatagram::registeredDatagram(relayHash, 1));
  viewer.deliver(registered, relayAddr);
  host.deliver(registered, relayAddr);

  // The viewer's direct probe reaches the host, whose direct ack is delayed.
  host.deliver(probe(), viewerPublic);
  // The host's relayed probe reaches the viewer, which acks through the relay.
  viewer.deliver(viaRelay(probe()), relayAddr);
  std::optional<VarnoxEstablishedUdpLink> hostLink = host.deliver(viaRelay(ack()), relayAddr);
  std::optional<VarnoxEstablishedUdpLink> viewerLink = viewer.deliver(ack(), hostPublic);
  ASSERT_TRUE(hostLink && viewerLink);
  EXPECT_EQ(hostLink->tier(), "Relay");
  EXPECT_EQ(viewerLink->tier(), "P2P");

  Bytes media = {0x56, 0x58, 1, 2, 3};
  // The viewer sends straight to the host; the host hears it on its proven direct path.
  auto atHost = hostLink->inboundPayload(media, viewerPublic);
  ASSERT_TRUE(atHost);
  EXPECT_EQ(bytes(*atHost), media);
  // The host sends through the relay; the viewer unwraps it on its proven relay path.
  Bytes wrapped = viaRelay(media);
  auto atViewer = viewerLink->inboundPayload(wrapped, relayAddr);
  ASSERT_TRUE(atViewer);
  EXPECT_EQ(bytes(*atViewer), media);
  // Nobody else is heard, and the relay only with this session's wrapping.
  EXPECT_FALSE(hostLink->inboundPayload(media, addr(203, 0, 113, 99, 42000)));
  EXPECT_FALSE(viewerLink->inboundPayload(media, relayAddr));
  EXPECT_FALSE(viewerLink->inboundPayload(media, addr(203, 0, 113, 2, 42001)));
}

TEST(VarnoxLinkEstablishmentTest, TargetsFromCandidates) {
  std::vector<CloudTransportCandidate> candidates = {
      {"host_lan", "127.0.0.1:1", 100},
      {"server_reflexive", "127.0.1.1:11", 500},
      {"host_lan", "127.0.0.2:2", 990},
      {"host_lan", "[::1]:5", 2000},
      {"host_lan", "127.0.0.3:3", 990},
      {"host_lan", "127.0.0.4:", 990},
      {"host_lan", "127.0.0.5:70000", 990},
      {"host_lan", "bad host:6", 990},
      {"relay", "127.0.0.6:6", 5000},
      {"server_reflexive", "127.0.1.2", 500},
      {"server_reflexive", "127.0.1.3:13", 900},
  };
  VarnoxPosixUdp::Targets targets = VarnoxPosixUdp::targetsFrom(candidates);
  EXPECT_EQ(targets.lan,
            (std::vector<Ipv4SocketAddress>{addr(127, 0, 0, 2, 2), addr(127, 0, 0, 3, 3), addr(127, 0, 0, 1, 1)}));
  EXPECT_EQ(targets.publicAddresses, (std::vector<Ipv4SocketAddress>{addr(127, 0, 1, 1, 11), addr(127, 0, 1, 3, 13)}));
}

}  // namespace
}  // namespace varnox
