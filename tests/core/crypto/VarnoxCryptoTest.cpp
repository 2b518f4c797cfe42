/*
 * Tests the handshake's building blocks: key fingerprints, constant-time comparison, the signed
 * transcript's layout, session key derivation, pairing proofs and error texts. Byte layouts are
 * compared with fixed offsets or with a separately computed digest, because both ends must build
 * identical input. The derivation and proof tests change one input at a time and expect a
 * different result. Key pairs are generated at random, so those tests compare results with each
 * other and not with stored values.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <limits>

#include "core/crypto/VarnoxCrypto.hpp"
#include "core/crypto/VarnoxCryptoError.hpp"
#include "platform/base/Hex.hpp"
#include "platform/crypto/PlatformCryptoError.hpp"
#include "tests/support/HexBytes.hpp"

namespace varnox {
namespace {

using platform::X25519PrivateKey;
using test::hex;
namespace vc = VarnoxCrypto;

TEST(FingerprintTest, FirstEightDigestBytesInUpperCaseGroups) {
  // SHA-256("") begins e3b0c44298fc1c14.
  EXPECT_EQ(vc::fingerprintShort({}), "E3B0:C442:98FC:1C14");
  // The length stays 19 whatever the input size: four groups of four digits and three colons.
  for (std::size_t length : {0, 1, 32, 100}) {
    std::string text = vc::fingerprintShort(Bytes(length, 0x5A));
    ASSERT_EQ(text.size(), 19u);
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Matches positions 4, 9 and 14, the colons between the groups.
      if (i % 5 == 4) {
        EXPECT_EQ(text[i], ':');
      } else {
        // Digits are neither upper nor lower case, so the test rejects lower case instead of
        // asking for upper case.
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[i])) && !std::islower(text[i])) << text;
      }
    }
  }
}

TEST(ConstantTimeEqualTest, LengthsAndLastBytes) {
  Bytes a = hex("00112233445566778899");
  Bytes lastDiffers = a;
  lastDiffers.back() ^= 1;
  EXPECT_TRUE(vc::constantTimeEqual({}, {}));
  // A copy has its own storage, so equality has to come from the contents.
  EXPECT_TRUE(vc::constantTimeEqual(a, Bytes(a)));
  // A true prefix: all five shared bytes match, so only the length can tell them apart.
  EXPECT_FALSE(vc::constantTimeEqual(a, ByteView(a).first(5)));
  EXPECT_FALSE(vc::constantTimeEqual(a, lastDiffers));
}

TEST(AuthTranscriptTest, LayoutWithSessionIdLast) {
  Bytes client(32, 0x01), server(32, 0x02), clientNonce(16, 0x03), serverNonce(16, 0x04);
  Bytes transcript = vc::authTranscript(client, server, clientNonce, serverNonce, 1);
  // 14 label bytes, two 32-byte keys, two 16-byte nonces and an 8-byte id: 14 + 64 + 32 + 8 = 118.
  // The offsets checked below, 14, 46, 78 and 94, are the running sums.
  ASSERT_EQ(transcript.size(), 118u);
  EXPECT_EQ(std::string(transcript.begin(), transcript.begin() + 14), vc::labels::transcript);
  EXPECT_EQ(transcript[14], 0x01);
  EXPECT_EQ(transcript[46], 0x02);
  EXPECT_EQ(transcript[78], 0x03);
  EXPECT_EQ(transcript[94], 0x04);
  EXPECT_EQ(toHex(ByteView(transcript).last(8)), "0000000000000001");
}

TEST(LabelsTest, DirectionTagsAndKeyLabelsDiffer) {
  EXPECT_NE(vc::labels::pairViewerToHost, vc::labels::pairHostToViewer);
  EXPECT_NE(vc::labels::c2sCtrl, vc::labels::s2cCtrl);
  EXPECT_NE(vc::labels::c2sUdp, vc::labels::s2cUdp);
}

// Both private keys must be declared before the transcript, since members are initialised in
// declaration order and the transcript reads their public halves.
struct Handshake {
  X25519PrivateKey viewer = X25519PrivateKey::generate();
  X25519PrivateKey host = X25519PrivateKey::generate();
  Bytes transcript = vc::authTranscript(viewer.publicKeyRaw(), host.publicKeyRaw(), Bytes(16, 7), Bytes(16, 8), 42);
};

TEST(DeriveSessionKeysTest, BothEndsAgreeAndKeysAreDistinct) {
  Handshake h;
  // Each end combines its own private key with the other's public key. X25519 gives both the same
  // shared secret, and the common transcript does the rest.
  SessionKeys viewerKeys = vc::deriveSessionKeys(h.viewer, h.host.publicKeyRaw(), h.transcript);
  SessionKeys hostKeys = vc::deriveSessionKeys(h.host, h.viewer.publicKeyRaw(), h.transcript);
  EXPECT_EQ(viewerKeys, hostKeys);
  const SymmetricKey* keys[] = {&viewerKeys.c2sCtrl, &viewerKeys.s2cCtrl, &viewerKeys.c2sUdp, &viewerKeys.s2cUdp};
  // Compares all six pairs among the four keys, so no two directions or channels share one.
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) EXPECT_NE(*keys[i], *keys[j]);

  Bytes altered = h.transcript;
  // Byte 100 lies in the server nonce, which fills bytes 94 to 109. One flipped bit there must
  // change all four keys.
  altered[100] ^= 1;
  SessionKeys other = vc::deriveSessionKeys(h.viewer, h.host.publicKeyRaw(), altered);
  EXPECT_NE(other.c2sCtrl, viewerKeys.c2sCtrl);
  EXPECT_NE(other.s2cCtrl, viewerKeys.s2cCtrl);
  EXPECT_NE(other.c2sUdp, viewerKeys.c2sUdp);
  EXPECT_NE(other.s2cUdp, viewerKeys.s2cUdp);
}

TEST(DeriveSessionKeysTest, BadPeerKeyLengthPassesThePlatformErrorThrough) {
  Handshake h;
  // One byte either side of the 32 an X25519 public key has.
  for (std::size_t length : {31, 33}) {
    EXPECT_THROW(vc::deriveSessionKeys(h.viewer, Bytes(length, 9), h.transcript), platform::PlatformCryptoError);
  }
}

TEST(PairProofTest, EveryInputChangesTheProof) {
  // Each key has its own fill byte, so the HMAC comparison at the end would notice two of them in
  // the wrong order.
  Bytes secret(32, 0x11), cx(32, 0x21), sx(32, 0x22), sed(32, 0x23), ced(32, 0x24);
  auto proof = [&](std::string_view tag, std::string_view pin, const Bytes& a, const Bytes& b, const Bytes& c,
                   const Bytes& d) { return vc::computePairProof(tag, secret, pin, a, b, c, d); };
  auto base = proof(vc::labels::pairViewerToHost, "123456", cx, sx, sed, ced);
  EXPECT_EQ(base.size(), 32u);
  EXPECT_NE(base, proof(vc::labels::pairHostToViewer, "123456", cx, sx, sed, ced));
  EXPECT_NE(base, proof(vc::labels::pairViewerToHost, "123457", cx, sx, sed, ced));
  const Bytes* keys[] = {&cx, &sx, &sed, &ced};
  for (int which = 0; which < 4; ++which) {
    // Works on a copy and passes the other three unchanged, so a difference in the proof comes
    // from this key alone.
    Bytes changed = *keys[which];
    changed[31] ^= 1;
    const Bytes& a = which == 0 ? changed : cx;
    const Bytes& b = which == 1 ? changed : sx;
    const Bytes& c = which == 2 ? changed : sed;
    const Bytes& d = which == 3 ? changed : ced;
    EXPECT_NE(base, proof(vc::labels::pairViewerToHost, "123456", a, b, c, d)) << "key " << which;
  }
  // The message is a plain concatenation: an empty PIN adds no bytes.
  Bytes message(vc::labels::pairViewerToHost.begin(), vc::labels::pairViewerToHost.end());
  for (const Bytes* key : keys) append(message, *key);
  // The proof is HMAC-SHA-256 keyed with the shared secret over tag, PIN and the four keys, in
  // that order, with no separators or lengths.
  EXPECT_EQ(proof(vc::labels::pairViewerToHost, "", cx, sx, sed, ced), platform::hmacSha256(secret, message));
}

TEST(VarnoxCryptoErrorTest, MessagesAreTheFixedTexts) {
  EXPECT_STREQ(VarnoxCryptoError::replay(7).what(), "Replayed UDP packet counter 7");
  // The largest counter must print as unsigned; read as a signed number it would come out as -1.
  EXPECT_STREQ(VarnoxCryptoError::replay(std::numeric_limits<std::uint64_t>::max()).what(),
               "Replayed UDP packet counter 18446744073709551615");
  EXPECT_EQ(VarnoxCryptoError::replay(7).counter(), 7u);
  EXPECT_STREQ(VarnoxCryptoError::invalidBase64().what(), "Invalid base64 encoding");
  EXPECT_STREQ(VarnoxCryptoError::invalidLength().what(), "Unexpected cryptographic key length");
  EXPECT_STREQ(VarnoxCryptoError::invalidSignature().what(), "Host signature verification failed");
  EXPECT_STREQ(VarnoxCryptoError::pairingProofMismatch().what(), "Incorrect pairing PIN or host key mismatch");
  EXPECT_STREQ(VarnoxCryptoError::aeadFailed().what(), "Encrypted frame authentication failed");
  EXPECT_EQ(VarnoxCryptoError::aeadFailed().kind(), VarnoxCryptoError::Case::aeadFailed);
  EXPECT_EQ(VarnoxCryptoError::aeadFailed().domain(), "VarnoxCrypto");
}

TEST(DigestHexTest, EmptyMessageDigest) {
  // The full digest whose first eight bytes the fingerprint test expects.
  EXPECT_EQ(digestHex(platform::sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(RandomBytesTest, Counts) {
  EXPECT_TRUE(vc::randomBytes(0).empty());
  EXPECT_EQ(vc::randomBytes(24).size(), 24u);
}

}  // namespace
}  // namespace varnox
