/*
 * Covers the address rules, STUN messages and punch datagrams that the UDP transport is built on.
 * LAN addresses are classified and ranked from their text, and the same ranking orders the
 * interface list. STUN requests are compared byte for byte, and responses are assembled by hand so
 * that lengths, attribute order and padding can be bent one at a time. Punch tags and relay hashes
 * are checked against the platform HMAC and a known SHA-256 digest, since both ends must derive
 * equal bytes.
 */
#include <gtest/gtest.h>

#include "platform/base/Hex.hpp"
#include "platform/crypto/Hmac.hpp"
#include "platform/crypto/Sha256.hpp"
#include "tests/support/HexBytes.hpp"
#include "transport/VarnoxUdpBroker.hpp"

namespace varnox {
namespace {

using test::hex;
namespace Broker = VarnoxUdpBroker;

// The cases sit on both sides of the range edges: 100.127 is still private and 100.128 is not,
// 172.31 is and 172.32 is not. A well-formed public address still gets priority 100, so a priority
// above zero doesn't mean private; 0 marks text that doesn't yield four numbers. In "10.x.1.2.3"
// the x is dropped and 10, 1, 2, 3 remain, whereas "10.0.0.1.5" has five numbers and fails.
TEST(VarnoxUdpBrokerTest, PrivateAddressesAndTheirPriority) {
  struct Case {
    const char* address;
    bool isPrivate;
    int priority;
  };
  const Case cases[] = {
      {"192.168.1.5", true, 1000},
      {"10.1.2.3", true, 990},
      {"10.0.0.2", true, 990},
      {"100.64.0.1", true, 950},
      {"100.127.255.255", true, 950},
      {"172.16.0.1", true, 800},
      {"172.31.9.9", true, 800},
      {"169.254.3.4", true, 200},
      {"127.0.0.1", true, 100},
      {"100.128.0.1", false, 100},
      {"172.32.0.1", false, 100},
      {"192.169.0.1", false, 100},
      {"8.8.8.8", false, 100},
      {"1.2.3", false, 0},
      {"fe80::1", false, 0},
      // Empty pieces are dropped and the last two numbers play no part.
      {"192..168.1.5", true, 1000},
      {"10.0.0.999", true, 990},
      {"10.x.1.2.3", true, 990},
      {"", false, 0},
      {"10.0.0.1.5", false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Broker::isPrivateLanIPv4(c.address), c.isPrivate) << c.address;
    EXPECT_EQ(Broker::lanPriority(c.address), c.priority) << c.address;
  }
}

// The parameters run in a different order from the fields they fill, so that the flags a test
// seldom changes can be left to their defaults. Check both orders before adding a flag.
platform::InterfaceAddress entry(std::string name, std::string host, bool ipv4 = true, bool loopback = false,
                                 bool up = true, bool running = true) {
  return {std::move(name), up, running, loopback, ipv4, std::move(host)};
}

TEST(VarnoxUdpBrokerTest, LanAddressesAreFilteredDeduplicatedAndOrderedByPreference) {
  platform::FixedInterfaces interfaces({
      entry("lo", "127.0.0.1", true, true),
      entry("eth0", "10.0.0.5"),
      entry("eth0", "fe80::1", false),
      entry("wlan0", "192.168.1.5"),
      entry("docker0", "172.17.0.1"),
      entry("eth1", "192.168.1.5"),
      entry("down0", "192.168.9.9", true, false, false),
      entry("norun0", "192.168.8.8", true, false, true, false),
      entry("pub0", "203.0.113.7"),
      entry("tail0", "100.64.0.9"),
      entry("eth2", "10.9.9.9"),
  });
  EXPECT_EQ(Broker::localLanIPv4Addresses(interfaces),
            (std::vector<std::string>{"192.168.1.5", "10.0.0.5", "10.9.9.9", "100.64.0.9", "172.17.0.1"}));

  platform::FixedInterfaces onlyLoopback({entry("lo", "127.0.0.1", true, true)});
  EXPECT_TRUE(Broker::localLanIPv4Addresses(onlyLoopback).empty());
  EXPECT_TRUE(Broker::localLanIPv4Addresses(platform::FixedInterfaces({})).empty());
}

// The 20 bytes are type 0001, length 0, the magic cookie and a 12-byte transaction ID. An 8-byte
// ID is filled up with four zero bytes and a 14-byte one loses its last two, so the request has
// the same size for any of these inputs.
TEST(VarnoxUdpBrokerTest, BindingRequestLayout) {
  Bytes id = hex("0102030405060708090a0b0c");
  auto request = Broker::buildStunBindingRequest(id);
  EXPECT_EQ(toHex(request),
            "000100002112a442"
            "0102030405060708090a0b0c");
  auto shortId = Broker::buildStunBindingRequest(hex("0102030405060708"));
  EXPECT_EQ(toHex(shortId),
            "000100002112a442"
            "010203040506070800000000");
  auto longId = Broker::buildStunBindingRequest(hex("0102030405060708090a0b0cffff"));
  EXPECT_EQ(toHex(longId), toHex(request));
}

const Bytes tid = hex("b7e7a701bc34d686fa87dfae");

// Builds a response to tid around the given attributes. lengthDelta changes only the length
// written in the header, not the bytes that follow, so a test can make the two disagree: 12
// attribute bytes with a delta of 40 claim 52.
Bytes response(std::uint16_t type, std::string_view attributesHex, int lengthDelta = 0) {
  Bytes attributes = hex(attributesHex);
  Bytes out = hex("0000");
  out[0] = static_cast<std::uint8_t>(type >> 8);
  out[1] = static_cast<std::uint8_t>(type);
  std::uint16_t length = static_cast<std::uint16_t>(static_cast<int>(attributes.size()) + lengthDelta);
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
  append(out, hex("2112a442"));
  append(out, tid);
  append(out, attributes);
  return out;
}

using Answer = std::optional<std::pair<std::string, std::uint16_t>>;
Answer answer(const char* address, std::uint16_t port) { return std::make_pair(std::string(address), port); }

// The XOR-mapped form wins over the plain one wherever it stands, and the plain one serves as
// fallback. In the sample, port a147 XOR 2112 is 8055, or 32853, and e112a643 XOR 2112a442 is
// c0000201, or 192.0.2.1.
TEST(VarnoxUdpBrokerTest, BindingResponseReading) {
  // RFC 5769's IPv4 sample address, XOR-mapped.
  const char* xorSample =
      "00200008"
      "0001a147e112a643";
  const char* mappedTen =
      "00010008"
      "0001d4310a000001";  // 10.0.0.1:54321
  const char* mappedEleven =
      "00010008"
      "0001d4310b000001";
  // Family 2 is IPv6. Such an attribute is passed over without ending the search, so a later IPv4
  // one still counts.
  const char* ipv6Xor =
      "00200014"
      "0002a147"
      "e112a643000000000000000000000000";
  const char* software =
      "80220004"
      "74657374";
  // The length says 3 but the value takes 4 bytes, as attributes are padded to a multiple of four.
  // A reader that forgot the padding would start the next attribute one byte early.
  const char* oddSoftware =
      "80220003"
      "61626300";
  struct Case {
    const char* name;
    Bytes datagram;
    Answer expected;
  };
  const Case cases[] = {
      {"xor sample", response(0x0101, xorSample), answer("192.0.2.1", 32853)},
      {"mapped then xor", response(0x0101, std::string(mappedTen) + xorSample), answer("192.0.2.1", 32853)},
      {"two mapped", response(0x0101, std::string(mappedTen) + mappedEleven), answer("10.0.0.1", 54321)},
      {"padded attributes before", response(0x0101, std::string(oddSoftware) + software + xorSample),
       answer("192.0.2.1", 32853)},
      {"ipv6 only", response(0x0101, ipv6Xor), std::nullopt},
      {"ipv6 then mapped", response(0x0101, std::string(ipv6Xor) + mappedTen), answer("10.0.0.1", 54321)},
      {"error response", response(0x0111, xorSample), std::nullopt},
      {"no attributes", response(0x0101, ""), std::nullopt},
      {"short xor value",
       response(0x0101,
                "00200004"
                "0001a147"),
       std::nullopt},
      // The header claims more than arrived: read up to the datagram's end.
      {"length past the end", response(0x0101, xorSample, 40), answer("192.0.2.1", 32853)},
      // An attribute whose value would run past that end stops the reading.
      {"value past the end",
       response(0x0101, std::string(mappedTen) + "0020000c"
                                                 "0001a147e112a643"),
       answer("10.0.0.1", 54321)},
      // The header's length hides what follows.
      {"length cuts the attributes", response(0x0101, std::string(mappedTen) + xorSample, -12),
       answer("10.0.0.1", 54321)},
  };
  for (const Case& c : cases) EXPECT_EQ(Broker::parseStunBindingResponse(c.datagram, tid), c.expected) << c.name;

  // A response that reads well is now spoiled in one respect at a time: another transaction ID, an
  // expected ID of only 11 bytes, a changed cookie, and 19 bytes, one short of the header.
  Bytes good = response(0x0101, xorSample);
  Bytes otherId = tid;
  otherId[11] ^= 1;
  EXPECT_FALSE(Broker::parseStunBindingResponse(good, otherId));
  EXPECT_FALSE(Broker::parseStunBindingResponse(good, ByteView(tid).first(11)));
  Bytes badCookie = good;
  badCookie[7] ^= 1;
  EXPECT_FALSE(Broker::parseStunBindingResponse(badCookie, tid));
  EXPECT_FALSE(Broker::parseStunBindingResponse(ByteView(good).first(19), tid));
}

TEST(VarnoxUdpBrokerTest, PunchTagAndRelayHash) {
  Bytes secret = hex("00112233445566778899aabbccddeeff0011223344556677");
  PunchTag tag = Broker::computePunchTag(secret, "vx-session");
  // The tag is the first 16 of the MAC's 32 bytes. The label is joined straight to the session
  // name, with no separator.
  auto mac = platform::hmacSha256(secret, asBytes(std::string(Broker::punchLabel) + "vx-session"));
  EXPECT_EQ(toHex(tag), toHex(ByteView(mac).first(16)));
  EXPECT_NE(Broker::computePunchTag(secret, "vx-other"), tag);
  // The fixed label is part of the wire contract with every peer.
  EXPECT_EQ(toHex(Broker::computePunchTag(asBytes("secret"), "s")),
            toHex(ByteView(platform::hmacSha256(asBytes("secret"), asBytes("varnox-punch-v01s"))).first(16)));

  RelaySessionHash hash = Broker::relaySessionHash("abc");
  // These are the first 16 bytes of the well-known SHA-256 digest of "abc", so the relay hash uses
  // no key or label.
  EXPECT_EQ(toHex(hash), "ba7816bf8f01cfea414140de5dae2223");
}

// A punch datagram is exactly 19 bytes: "VP", the type and the 16-byte tag. One byte more or less
// is refused, as is an unknown type.
TEST(VarnoxUdpBrokerTest, PunchDatagramsAreReadOnlyWhenExact) {
  PunchTag tag = Broker::computePunchTag(asBytes("k"), "s");
  auto probe = Broker::punchDatagram(Broker::PunchType::probe, tag);
  auto ack = Broker::punchDatagram(Broker::PunchType::ack, tag);
  EXPECT_EQ(toHex(ByteView(probe).first(3)), "565001");
  EXPECT_EQ(Broker::readPunchDatagram(probe, tag), Broker::PunchType::probe);
  EXPECT_EQ(Broker::readPunchDatagram(ack, tag), Broker::PunchType::ack);

  Bytes type3(probe.begin(), probe.end());
  type3[2] = 3;
  Bytes wrongTag(probe.begin(), probe.end());
  // Index 18 is the tag's last byte, so a comparison that stopped early would be caught.
  wrongTag[18] ^= 0x01;
  Bytes wrongMagic(probe.begin(), probe.end());
  // Turns "VP" into "VR", the magic of relay datagrams, which must not be read as a punch.
  wrongMagic[1] = 0x52;
  Bytes longer(probe.begin(), probe.end());
  longer.push_back(0);
  for (const Bytes& bad : {type3, wrongTag, wrongMagic, longer, Bytes(probe.begin(), probe.end() - 1)})
    EXPECT_FALSE(Broker::readPunchDatagram(bad, tag)) << toHex(bad);
}

}  // namespace
}  // namespace varnox
