/*
 * Tests an established link on its own, built directly from its parts with no punching beforehand.
 * The sending tests let a plain socket play the peer or the relay and compare the bytes that reach
 * it. The receiving test sends nothing: it hands datagrams and source addresses to
 * inboundPayload() and checks which are accepted, for a direct link, a relayed one and one with
 * both paths.
 */
#include <gtest/gtest.h>

#include "platform/base/Hex.hpp"
#include "tests/transport/LoopbackSocket.hpp"
#include "transport/VarnoxEstablishedUdpLink.hpp"
#include "transport/VarnoxRelayDatagram.hpp"
#include "transport/VarnoxUdpBroker.hpp"

namespace varnox {
namespace {

const RelaySessionHash hash = VarnoxUdpBroker::relaySessionHash("vx-link");
const PunchTag tag = VarnoxUdpBroker::computePunchTag(asBytes("s"), "vx-link");

TEST(VarnoxEstablishedUdpLinkTest, DirectLinkSendsPayloadsUnchangedAndNoKeepalive) {
  test::LoopbackSocket own;
  test::LoopbackSocket peer;
  VarnoxEstablishedUdpLink link(own.fd(), "LAN", peer.address(), std::nullopt, false, tag,
                                std::chrono::steady_clock::now());
  Bytes payload = {0x56, 0x43, 1, 2, 3};
  link.sendPayload(payload);
  // An empty payload still goes out as a datagram of zero bytes. The keepalive sends nothing on a
  // direct link, hence two datagrams and not three.
  link.sendPayload({});
  link.sendKeepalive();
  auto got = peer.drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, payload);
  EXPECT_EQ(got[0].from, own.address());
  EXPECT_TRUE(got[1].bytes.empty());
}

TEST(VarnoxEstablishedUdpLinkTest, RelayedLinkWrapsPayloadsAndSendsRoleKeepalives) {
  test::LoopbackSocket own;
  test::LoopbackSocket relay;
  // Both links share one socket and one relay address, so the three datagrams arrive in one queue
  // and are told apart by their order.
  VarnoxEstablishedUdpLink host(own.fd(), "Relay", relay.address(), hash, true, tag, std::chrono::steady_clock::now());
  VarnoxEstablishedUdpLink viewer(own.fd(), "Relay", relay.address(), hash, false, tag,
                                  std::chrono::steady_clock::now());
  Bytes payload(1000, 0x7E);
  host.sendPayload(payload);
  host.sendKeepalive();
  viewer.sendKeepalive();
  auto got = relay.drain();
  ASSERT_EQ(got.size(), 3u);
  // The wrapper adds 19 bytes, 3 of prefix and 16 of hash: 1000 + 19 = 1019. A keepalive has the
  // same layout with one role byte after it, 3 + 16 + 1 = 20, where 1 is the host and 0 the
  // viewer.
  EXPECT_EQ(got[0].bytes.size(), 1019u);
  EXPECT_EQ(got[0].bytes, VarnoxRelayDatagram::dataDatagram(hash, payload));
  EXPECT_EQ(got[1].bytes.size(), 20u);
  EXPECT_EQ(toHex(got[1].bytes), "565203" + toHex(hash) + "01");
  EXPECT_EQ(got[2].bytes.back(), 0);
}

TEST(VarnoxEstablishedUdpLinkTest, InboundOnlyFromTheLinksPaths) {
  const platform::Ipv4SocketAddress relay{0xC000020A, 3479};
  const platform::Ipv4SocketAddress peer{0xCB007102, 42000};
  // Differs from peer in the port alone, so a match on the IP address is not enough.
  const platform::Ipv4SocketAddress stranger{0xCB007102, 42001};
  Bytes media = {0x56, 0x58, 9};
  Bytes wrapped = VarnoxRelayDatagram::dataDatagram(hash, media);
  auto now = std::chrono::steady_clock::now();

  // Descriptor 3 is just a number here, as no link in this test is asked to send.
  VarnoxEstablishedUdpLink direct(3, "P2P", peer, std::nullopt, false, tag, now);
  EXPECT_TRUE(direct.inboundPayload(media, peer));
  EXPECT_FALSE(direct.inboundPayload(media, stranger));
  EXPECT_FALSE(direct.inboundPayload(wrapped, relay));

  VarnoxEstablishedUdpLink relayed(3, "Relay", relay, hash, false, tag, now);
  auto unwrapped = relayed.inboundPayload(wrapped, relay);
  ASSERT_TRUE(unwrapped);
  EXPECT_EQ(Bytes(unwrapped->begin(), unwrapped->end()), media);
  // The relay's address is not enough without the wrapper, nor the wrapper without the relay's
  // address.
  EXPECT_FALSE(relayed.inboundPayload(media, relay));
  EXPECT_FALSE(relayed.inboundPayload(wrapped, peer));
  // Keepalives and registration replies carry the right hash and come from the relay, but hold no
  // payload, so they must not reach the link's user.
  auto keepalive = VarnoxRelayDatagram::keepaliveDatagram(hash, true);
  EXPECT_FALSE(relayed.inboundPayload(keepalive, relay));
  auto registered = VarnoxRelayDatagram::registeredDatagram(hash);
  EXPECT_FALSE(relayed.inboundPayload(registered, relay));

  // The same relayed link, when the direct path was proven too.
  VarnoxEstablishedUdpLink both(3, "Relay", relay, hash, false, tag, now, VarnoxUdpPath{peer, std::nullopt});
  // Each path keeps its own form: bare payloads from the peer, wrapped ones from the relay.
  EXPECT_TRUE(both.inboundPayload(media, peer));
  EXPECT_TRUE(both.inboundPayload(wrapped, relay));
  EXPECT_FALSE(both.inboundPayload(media, stranger));
}

}  // namespace
}  // namespace varnox
