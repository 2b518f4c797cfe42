/*
 * Tests sealing and opening of UDP datagrams that carry their session id and counter in a 20-byte
 * header, followed by ciphertext and a 16-byte tag. A datagram passes through the header checks,
 * the tag check and the replay window, and the tests pin down which error each stage gives and
 * that a refused datagram leaves the window unmarked. The throwing calls, the forms that write
 * into a caller's buffer and the non-throwing attempt are each exercised. Most cases use a fresh
 * pair of ends, so counters start at 1.
 */
#include <gtest/gtest.h>

#include "core/base/ByteOrder.hpp"
#include "core/crypto/UdpCrypto.hpp"
#include "core/crypto/VarnoxCryptoError.hpp"
#include "platform/crypto/PlatformCryptoError.hpp"

namespace varnox {
namespace {

// Eight different bytes, so a wrong byte order or offset in the header would show.
constexpr std::uint64_t sessionId = 0x1122334455667788;

SymmetricKey keyOf(std::uint8_t fill) {
  SymmetricKey key;
  key.fill(fill);
  return key;
}

// A viewer's and a host's view of one session: each opens what the other seals.
struct Pair {
  // The two keys change places between the ends, so what one seals with is what the other opens
  // with.
  UdpCrypto viewer{sessionId, keyOf(1), keyOf(2)};
  UdpCrypto host{sessionId, keyOf(2), keyOf(1)};
};

// Expects a refusal by the header checks. A PlatformCryptoError from decryption is not what this
// handler is written for, so the two stages stay distinguishable.
void expectAeadFailed(UdpCrypto& crypto, const Bytes& datagram) {
  try {
    crypto.open(datagram);
    FAIL() << "opened";
  } catch (const VarnoxCryptoError& error) {
    EXPECT_EQ(error.kind(), VarnoxCryptoError::Case::aeadFailed);
  }
}

TEST(UdpCryptoTest, HeaderLayoutAndFirstCounter) {
  Pair p;
  Bytes bind = p.viewer.seal(UdpKind::udpBind, 0, {});
  // 20 header bytes plus a 16-byte tag: the smallest possible datagram, with no payload.
  ASSERT_EQ(bind.size(), 36u);
  EXPECT_EQ(bind[0], 'V');
  EXPECT_EQ(bind[1], 'X');
  EXPECT_EQ(bind[2], 4);
  EXPECT_EQ(bind[3], 0);
  // The id fills bytes 4 to 11 and the counter bytes 12 to 19, both big-endian.
  EXPECT_EQ(readUInt64BE(bind, 4), sessionId);
  EXPECT_EQ(readUInt64BE(bind, 12), 1u);
  EXPECT_EQ(readUInt64BE(p.viewer.seal(UdpKind::udpBind, 0, {}), 12), 2u);

  UdpCrypto::Opened opened = p.host.open(bind);
  EXPECT_EQ(opened.kind, UdpKind::udpBind);
  EXPECT_EQ(opened.flags, 0);
  EXPECT_TRUE(opened.plaintext.empty());
}

TEST(UdpCryptoTest, PayloadAndFlagsRoundTrip) {
  Pair p;
  Bytes payload = {1, 2, 3, 4, 5};
  UdpCrypto::Opened opened = p.viewer.open(p.host.seal(UdpKind::videoFrag, 0x80, payload));
  EXPECT_EQ(opened.kind, UdpKind::videoFrag);
  EXPECT_EQ(opened.flags, 0x80);
  EXPECT_EQ(opened.plaintext, payload);
}

TEST(UdpCryptoTest, MalformedAndForeignDatagramsFailBeforeDecryption) {
  Pair p;
  Bytes good = p.viewer.seal(UdpKind::fastInput, 0, Bytes(9, 0xEE));
  // One byte less than the 36 an empty payload needs.
  expectAeadFailed(p.host, Bytes(35, 0));
  Bytes badMagic = good;
  badMagic[1] = 'Y';
  expectAeadFailed(p.host, badMagic);
  // Valid kinds run from 1 to 7, so 0 and 8 are the nearest wrong values on either side.
  for (std::uint8_t kind : {0, 8, 255}) {
    Bytes badKind = good;
    badKind[2] = kind;
    expectAeadFailed(p.host, badKind);
  }
  // Has the host's keys in the host's order, so the session id alone causes the refusal.
  UdpCrypto otherSession(sessionId + 1, keyOf(2), keyOf(1));
  expectAeadFailed(otherSession, good);
  // None of these touched the window: the genuine datagram still opens.
  EXPECT_EQ(p.host.open(good).plaintext, Bytes(9, 0xEE));
}

TEST(UdpCryptoTest, HeaderIsAuthenticated) {
  Pair p;
  Bytes flags = p.viewer.seal(UdpKind::fastInput, 0, Bytes(9, 1));
  // The changed flags still form a well-formed header, so the refusal has to come from the tag,
  // which covers the header as well.
  flags[3] = 1;
  EXPECT_THROW(p.host.open(flags), platform::PlatformCryptoError);
  Bytes kind = p.viewer.seal(UdpKind::fastInput, 0, Bytes(9, 1));
  // Another valid kind, chosen so that the kind check lets it through to the tag check.
  kind[2] = static_cast<std::uint8_t>(UdpKind::netFeedback);
  EXPECT_THROW(p.host.open(kind), platform::PlatformCryptoError);
  Bytes wrongKey = UdpCrypto(sessionId, keyOf(9), keyOf(9)).seal(UdpKind::fastInput, 0, Bytes(9, 1));
  EXPECT_THROW(p.host.open(wrongKey), platform::PlatformCryptoError);
}

TEST(UdpCryptoTest, ReplayedDatagramFailsWithItsCounter) {
  Pair p;
  // Uses up counter 1, so the replay error below has to name counter 2.
  p.viewer.seal(UdpKind::udpBind, 0, {});
  Bytes second = p.viewer.seal(UdpKind::udpBind, 0, {});
  p.host.open(second);
  try {
    p.host.open(second);
    FAIL() << "replay accepted";
  } catch (const VarnoxCryptoError& error) {
    EXPECT_EQ(error.kind(), VarnoxCryptoError::Case::replay);
    EXPECT_STREQ(error.what(), "Replayed UDP packet counter 2");
  }
}

TEST(UdpCryptoTest, ForgedTagDoesNotMarkItsCounter) {
  Pair p;
  Bytes genuine = p.viewer.seal(UdpKind::netFeedback, 0, Bytes(20, 3));
  Bytes forged = genuine;
  // The last byte belongs to the tag. Had the window recorded counter 1 before the tag was
  // checked, the genuine datagram would be refused as a replay.
  forged.back() ^= 0x40;
  EXPECT_THROW(p.host.open(forged), platform::PlatformCryptoError);
  EXPECT_EQ(p.host.open(genuine).plaintext, Bytes(20, 3));
}

TEST(UdpCryptoTest, IntoBuffersMatchTheAllocatingForms) {
  Pair p;
  Bytes payload(1200, 0x5C);
  Bytes datagram(payload.size() + UdpCrypto::overhead);
  ASSERT_EQ(p.host.sealInto(UdpKind::videoFrag, 0, payload, datagram), datagram.size());
  // Larger than the 1200 bytes of plaintext, so plaintextLength, not the buffer size, says where
  // the result ends.
  Bytes plaintext(datagram.size());
  UdpCrypto::OpenedHeader header = p.viewer.openInto(datagram, plaintext);
  EXPECT_EQ(header.kind, UdpKind::videoFrag);
  ASSERT_EQ(header.plaintextLength, payload.size());
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), plaintext.begin()));
}

// The receive loop's form: every refusal is named, none throws, and none
// touches the window, so the genuine datagram still opens after them all.
TEST(UdpCryptoTest, TryOpenNamesEachRefusalWithoutThrowing) {
  using Status = UdpCrypto::OpenStatus;
  Pair p;
  // Moves the sender on, so the good datagram carries counter 2 and a reported counter cannot be
  // mistaken for the default 0.
  p.viewer.seal(UdpKind::udpBind, 0, {});
  const Bytes good = p.viewer.seal(UdpKind::fastInput, 0x20, Bytes(9, 0xEE));
  auto altered = [&](std::size_t at, std::uint8_t value) {
    Bytes out = good;
    out[at] = value;
    return out;
  };
  Bytes foreign = good;
  writeBigEndian(foreign, 4, sessionId + 1);
  struct Case {
    const char* name;
    Bytes datagram;
    Status status;
    // Stays 0 when the header is refused or the session is foreign; a forged datagram reports the
    // counter it claims.
    std::uint64_t counter;
  };
  // The good datagram is 20 + 9 + 16 = 45 bytes, so dropping 10 leaves 35, one short of the
  // minimum. Byte 20 is the first ciphertext byte.
  const Case cases[] = {
      {"empty", {}, Status::malformed, 0},
      {"one byte short", Bytes(good.begin(), good.end() - 10), Status::malformed, 0},
      {"wrong magic", altered(0, 'W'), Status::malformed, 0},
      {"kind 0", altered(2, 0), Status::malformed, 0},
      {"kind 8", altered(2, 8), Status::malformed, 0},
      {"another session", foreign, Status::foreignSession, 0},
      {"altered flags", altered(3, 0x21), Status::forged, 2},
      {"altered tag", altered(good.size() - 1, static_cast<std::uint8_t>(good.back() ^ 1)), Status::forged, 2},
      {"altered ciphertext", altered(20, static_cast<std::uint8_t>(good[20] ^ 1)), Status::forged, 2},
  };
  Bytes out(good.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdpCrypto::OpenAttempt attempt{};
    EXPECT_NO_THROW(attempt = p.host.tryOpenInto(c.datagram, out));
    EXPECT_EQ(attempt.status, c.status);
    EXPECT_EQ(attempt.counter, c.counter);
  }
  UdpCrypto::OpenAttempt opened = p.host.tryOpenInto(good, out);
  ASSERT_EQ(opened.status, Status::opened);
  EXPECT_EQ(opened.counter, 2u);
  EXPECT_EQ(opened.header.kind, UdpKind::fastInput);
  EXPECT_EQ(opened.header.flags, 0x20);
  ASSERT_EQ(opened.header.plaintextLength, 9u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 9), Bytes(9, 0xEE));
  // Opening it once marked counter 2, so the very same bytes are now a replay.
  UdpCrypto::OpenAttempt again = p.host.tryOpenInto(good, out);
  EXPECT_EQ(again.status, Status::replayed);
  EXPECT_EQ(again.counter, 2u);
}

TEST(UdpKindTest, RawValues) {
  EXPECT_FALSE(udpKindFromRaw(0).has_value());
  EXPECT_FALSE(udpKindFromRaw(8).has_value());
  for (std::uint8_t raw = 1; raw <= 7; ++raw) EXPECT_EQ(rawValue(*udpKindFromRaw(raw)), raw);
}

}  // namespace
}  // namespace varnox
