/*
 * Pins the bytes of the datagrams exchanged with the relay, then checks both directions of
 * reading. Each begins with "VR" and a type byte; all but registration also carry the 16-byte
 * session hash. Peers use readers that take the expected hash and refuse anything else, while the
 * relay uses a general parse that reports the hash it found.
 */
#include <gtest/gtest.h>

#include "platform/base/Hex.hpp"
#include "transport/VarnoxRelayDatagram.hpp"
#include "transport/VarnoxUdpBroker.hpp"

namespace varnox {
namespace {

namespace Relay = VarnoxRelayDatagram;

const RelaySessionHash hash = VarnoxUdpBroker::relaySessionHash("vx-relay-session");

TEST(VarnoxRelayDatagramTest, Layouts) {
  EXPECT_EQ(toHex(Relay::registerDatagram(R"({"a":1})")), "565201" + toHex(asBytes(R"({"a":1})")));
  auto registered = Relay::registeredDatagram(hash, 7);
  EXPECT_EQ(toHex(registered), "56520207" + toHex(hash));
  auto keepHost = Relay::keepaliveDatagram(hash, true);
  EXPECT_EQ(toHex(keepHost), "565203" + toHex(hash) + "01");
  EXPECT_EQ(Relay::keepaliveDatagram(hash, false).back(), 0);
  // The prefix is 3 bytes plus the 16-byte hash, so 1000 bytes of payload make 1019.
  Bytes payload(1000, 0xAB);
  Bytes data = Relay::dataDatagram(hash, payload);
  EXPECT_EQ(data.size(), 1019u);
  EXPECT_EQ(toHex(ByteView(data).first(19)), "565204" + toHex(hash));
}

TEST(VarnoxRelayDatagramTest, PeerSideReadersCheckLengthTypeAndHash) {
  auto registered = Relay::registeredDatagram(hash, 0xFF);
  EXPECT_TRUE(Relay::isRegisteredFor(registered, hash));
  Bytes longer(registered.begin(), registered.end());
  longer.push_back(0);
  EXPECT_FALSE(Relay::isRegisteredFor(longer, hash));
  RelaySessionHash other = hash;
  // Changing the last byte shows that the whole hash is compared, not just its start.
  other[15] ^= 1;
  EXPECT_FALSE(Relay::isRegisteredFor(registered, other));

  Bytes data = Relay::dataDatagram(hash, asBytes("x"));
  ASSERT_TRUE(Relay::dataPayloadFor(data, hash));
  EXPECT_EQ(toHex(*Relay::dataPayloadFor(data, hash)), toHex(asBytes("x")));
  EXPECT_FALSE(Relay::dataPayloadFor(data, other));
  // A data datagram with nothing after the hash is refused, not returned as an empty payload.
  EXPECT_FALSE(Relay::dataPayloadFor(Relay::dataDatagram(hash, {}), hash));
  EXPECT_FALSE(Relay::dataPayloadFor(Relay::keepaliveDatagram(hash, true), hash));
}

TEST(VarnoxRelayDatagramTest, RelaySideParse) {
  auto reg = Relay::parse(Relay::registerDatagram("{}"));
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->type, Relay::Type::registerPeer);
  EXPECT_EQ(reg->body.size(), 2u);
  auto keep = Relay::parse(Relay::keepaliveDatagram(hash, true));
  ASSERT_TRUE(keep);
  EXPECT_EQ(keep->hash, hash);
  EXPECT_EQ(keep->isHost, true);
  auto data = Relay::parse(Relay::dataDatagram(hash, asBytes("abc")));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->body.size(), 3u);
  auto badRole = Relay::keepaliveDatagram(hash, true);
  // Index 19 is the role byte after prefix and hash; only 0 and 1 are written there, and 2 is
  // refused.
  badRole[19] = 2;
  EXPECT_FALSE(Relay::parse(badRole));
  EXPECT_FALSE(Relay::parse(asBytes("VR")));
  // The type is unknown here; the neighbouring cases lack a type byte or carry the punch magic
  // "VP".
  EXPECT_FALSE(Relay::parse(asBytes("VR\x09")));
  EXPECT_FALSE(Relay::parse(asBytes("VP\x01")));
}

}  // namespace
}  // namespace varnox
