/*
 * Checks the hash, MAC, key derivation, key agreement, signature, cipher and random wrappers,
 * mostly against published test vectors compared as lower-case hex. Besides the right answers it
 * pins how wrong input is reported: key sizes and failed decryption throw a PlatformCryptoError
 * with a particular code, whereas a bad signature or a refused tryOpen returns false. Several
 * tests use one object repeatedly, because hashers, keyed MACs and ciphers must be ready for the
 * next message after finishing or refusing one.
 */
#include <gtest/gtest.h>

#include <openssl/err.h>

#include <string>

#include "platform/base/Hex.hpp"
#include "platform/crypto/ChaChaPoly.hpp"
#include "platform/crypto/Curve25519.hpp"
#include "platform/crypto/Hmac.hpp"
#include "platform/crypto/PlatformCryptoError.hpp"
#include "platform/crypto/SecureRandom.hpp"
#include "platform/crypto/Sha256.hpp"
#include "tests/support/HexBytes.hpp"

namespace varnox::platform {
namespace {

using test::hex;

Bytes repeat(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }
// The end is excluded: range(1, 26) gives the 25 bytes 0x01 to 0x19. The bounds are ints because
// an end of 0x100 does not fit in a byte, though the last value pushed, 0xff, does.
Bytes range(int first, int pastLast) {
  Bytes out;
  for (int b = first; b < pastLast; ++b) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// Passes only if `action` throws a PlatformCryptoError of this kind. FAIL returns from this helper
// alone, so the calling test goes on to its next check. An exception of another type is not caught
// here and fails the test through GoogleTest.
void expectCode(const std::function<void()>& action, PlatformCryptoError::Code code) {
  try {
    action();
    FAIL() << "no error";
  } catch (const PlatformCryptoError& error) {
    EXPECT_EQ(error.kind(), code);
  }
}

TEST(Sha256Test, Fips180Examples) {
  EXPECT_EQ(toHex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(toHex(sha256(asBytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(toHex(sha256(asBytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256Test, StreamingMatchesOneShotAndRestarts) {
  std::string message = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256 hasher;
  // The 56 bytes go in as eight pieces of seven, none of them aligned with the 64-byte block of
  // SHA-256. substr would shorten a last piece that ran past the end.
  for (std::size_t i = 0; i < message.size(); i += 7) hasher.update(asBytes(std::string_view(message).substr(i, 7)));
  EXPECT_EQ(hasher.finish(), sha256(asBytes(message)));
  // No reset call comes between the two messages: finish must leave the hasher as new, or the
  // first message would leak into this digest.
  hasher.update(asBytes("abc"));
  EXPECT_EQ(toHex(hasher.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HmacSha256Test, Rfc4231) {
  // `mac` is the expected result in hex; key and data are raw bytes.
  struct Case {
    Bytes key;
    Bytes data;
    const char* mac;
  };
  const std::string longData =
      "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
      "hashed before being used by the HMAC algorithm.";
  const Case cases[] = {
      {repeat(0x0b, 20), Bytes(asBytes("Hi There").begin(), asBytes("Hi There").end()),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {hex("4a656665"), hex("7768617420646f2079612077616e7420666f72206e6f7468696e673f"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {repeat(0xaa, 20), repeat(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {range(1, 26), repeat(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {repeat(0xaa, 131),
       Bytes(asBytes("Test Using Larger Than Block-Size Key - Hash Key First").begin(),
             asBytes("Test Using Larger Than Block-Size Key - Hash Key First").end()),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {repeat(0xaa, 131), Bytes(longData.begin(), longData.end()),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  // Each vector goes through three routes that must agree: the one-shot function, a keyed object
  // given the whole data, and the same object given the data in parts.
  for (const Case& c : cases) {
    EXPECT_EQ(toHex(hmacSha256(c.key, c.data)), c.mac);
    HmacSha256 keyed(c.key);
    EXPECT_EQ(toHex(keyed.compute(c.data)), c.mac) << "reused keyed state";
    ByteView data(c.data);
    // This second compute on the same object also shows that the first one left the key state
    // intact. The split after three bytes needs data at least that long; the shortest vector here
    // has eight bytes.
    EXPECT_EQ(toHex(keyed.compute({data.first(3), data.subspan(3)})), c.mac) << "in parts";
  }
}

TEST(HmacSha256Test, EmptyKeyIsAKeyOfItsOwn) {
  // HMAC with an empty key equals HMAC with a block of zero bytes.
  EXPECT_EQ(hmacSha256({}, asBytes("abc")), hmacSha256(repeat(0, 64), asBytes("abc")));
  // A different short key must change the result, so the equality above does not come from a key
  // being ignored.
  EXPECT_NE(hmacSha256({}, asBytes("abc")), hmacSha256(repeat(1, 1), asBytes("abc")));
}

// The arguments are the input key material, the salt, the info and the output length in bytes.
// HKDF builds its output from 32-byte HMAC blocks: 42 bytes take two blocks, the second cut short,
// and 82 bytes take three.
TEST(HkdfSha256Test, Rfc5869) {
  EXPECT_EQ(toHex(hkdfSha256(repeat(0x0b, 22), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  EXPECT_EQ(toHex(hkdfSha256(range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82)),
            "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c"
            "2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87");
  // Empty salt and info are valid input. HKDF then keys its first HMAC with zero bytes, which is
  // the same as an empty key, as the HMAC test above shows.
  EXPECT_EQ(toHex(hkdfSha256(repeat(0x0b, 22), {}, {}, 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

// Known scalars times known points. The scalars are given before clamping, the fixing of certain
// bits that X25519 prescribes, so the results match only if the implementation clamps them itself.
TEST(X25519Test, Rfc7748ScalarMultiplication) {
  auto k1 = X25519PrivateKey::fromRaw(hex("a54f4c828768a77796d343651b334a1868cc800ff7302462a754596d7106aaec"));
  EXPECT_EQ(toHex(k1.sharedSecret(hex("e6dcad28f1175b21a1e7bb964e9fa36807245db1ba4e327d319666a86bdd3fcc"))),
            "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  auto k2 = X25519PrivateKey::fromRaw(hex("4b6df7f2b48fa0159d452f79d8d54fc34946dd521528959472f88922eced64ae"));
  EXPECT_EQ(toHex(k2.sharedSecret(hex("e52e2b49691047769a1e3394e37da934822ab8a627a856c8c0caa7a29a469442"))),
            "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
}

TEST(X25519Test, Rfc7748DiffieHellman) {
  auto alice = X25519PrivateKey::fromRaw(hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
  auto bob = X25519PrivateKey::fromRaw(hex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
  EXPECT_EQ(toHex(alice.publicKeyRaw()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(toHex(bob.publicKeyRaw()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // Each side combines its own private key with the other's public key, and both must reach the
  // same secret.
  EXPECT_EQ(toHex(alice.sharedSecret(bob.publicKeyRaw())), shared);
  EXPECT_EQ(toHex(bob.sharedSecret(alice.publicKeyRaw())), shared);
  // The key must come back byte for byte as it was given to fromRaw, not in the clamped form used
  // for the multiplication.
  EXPECT_EQ(toHex(alice.rawRepresentation()), "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
}

TEST(X25519Test, RefusesBadPeerKeys) {
  auto key = X25519PrivateKey::generate();
  // X25519 keys are 32 bytes. One byte too few and one too many are both refused, so nothing is
  // padded or cut to fit.
  expectCode([&] { key.sharedSecret(repeat(9, 31)); }, PlatformCryptoError::Code::incorrectKeySize);
  expectCode([&] { key.sharedSecret(repeat(9, 33)); }, PlatformCryptoError::Code::incorrectKeySize);
  expectCode([&] { X25519PrivateKey::fromRaw(repeat(1, 16)); }, PlatformCryptoError::Code::incorrectKeySize);
  // A small-order point gives the all-zero secret, which must be refused.
  expectCode([&] { key.sharedSecret(repeat(0, 32)); }, PlatformCryptoError::Code::internal);
}

// Ed25519 signatures are deterministic: the same seed and message give the same 64 bytes, which is
// why sign can be compared with a fixed value. The first vector signs an empty message.
TEST(Ed25519Test, Rfc8032Section71) {
  // All fields are hex text, decoded where they are used.
  struct Case {
    const char* seed;
    const char* pub;
    const char* message;
    const char* signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
       "24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb430"
       "2aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed"
       "28dc027beceea1ec40a"},
  };
  for (const Case& c : cases) {
    auto key = Ed25519PrivateKey::fromSeed(hex(c.seed));
    EXPECT_EQ(toHex(key.publicKeyRaw()), c.pub);
    EXPECT_EQ(toHex(key.seed()), c.seed);
    Bytes message = hex(c.message);
    EXPECT_EQ(toHex(key.sign(message)), c.signature);
    auto pub = Ed25519PublicKey::fromRaw(hex(c.pub));
    EXPECT_TRUE(pub.isValidSignature(hex(c.signature), message));
    Bytes forged = hex(c.signature);
    // Flipping a single bit is enough to make the signature invalid.
    forged[10] ^= 0x01;
    EXPECT_FALSE(pub.isValidSignature(forged, message));
    // A signature one byte short is reported as false, not as an exception. The view points into a
    // temporary vector, which lives just long enough because the call is part of the same full
    // expression.
    EXPECT_FALSE(pub.isValidSignature(ByteView(hex(c.signature)).first(63), message));
  }
}

TEST(Ed25519Test, GeneratedKeyRoundTripsThroughItsSeed) {
  auto key = Ed25519PrivateKey::generate();
  // The seed alone must restore the whole key pair. The signature is made with the first key and
  // verified with the public key of the second.
  auto again = Ed25519PrivateKey::fromSeed(key.seed());
  EXPECT_EQ(key.publicKeyRaw(), again.publicKeyRaw());
  auto signature = key.sign(asBytes("hello"));
  EXPECT_TRUE(Ed25519PublicKey::fromRaw(again.publicKeyRaw()).isValidSignature(signature, asBytes("hello")));
  // The message differs in its last letter only.
  EXPECT_FALSE(Ed25519PublicKey::fromRaw(again.publicKeyRaw()).isValidSignature(signature, asBytes("hellp")));
  expectCode([] { Ed25519PrivateKey::fromSeed(repeat(1, 31)); }, PlatformCryptoError::Code::incorrectKeySize);
  expectCode([] { Ed25519PublicKey::fromRaw(repeat(1, 33)); }, PlatformCryptoError::Code::incorrectKeySize);
}

// One vector shared by the sealing and the opening tests. Key, nonce and additional data are raw
// bytes, while ciphertext and tag are hex text that has to be decoded before it is passed to the
// cipher.
struct Rfc8439 {
  Bytes key = range(0x80, 0xa0);
  ChaChaPoly::Nonce nonce{0x07, 0x00, 0x00, 0x00, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
  Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
  std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.";
  std::string ciphertext =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b"
      "2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586ce"
      "c64b6116";
  std::string tag = "1ae10b594f09e26a7e902ecbd0600691";
};

TEST(ChaChaPolyTest, Rfc8439Section282) {
  Rfc8439 v;
  ChaChaPoly cipher(v.key);
  // The caller supplies the output buffers: the ciphertext is as long as the plaintext, and the
  // tag takes 16 bytes of its own.
  Bytes ciphertext(v.plaintext.size());
  Bytes tag(16);
  // The same key and nonce must give the same output in both rounds; anything left over from the
  // first would show in the second.
  for (int round = 0; round < 2; ++round) {  // the keyed context is reused
    cipher.seal(v.nonce, v.aad, asBytes(v.plaintext), ciphertext, tag);
    EXPECT_EQ(toHex(ciphertext), v.ciphertext);
    EXPECT_EQ(toHex(tag), v.tag);
  }
  Bytes opened(ciphertext.size());
  cipher.open(v.nonce, v.aad, ciphertext, tag, opened);
  EXPECT_EQ(std::string(opened.begin(), opened.end()), v.plaintext);
}

// Starts from a valid message and changes one bit in one input at a time: ciphertext, tag,
// additional data, then nonce. As the other three inputs stay valid, each refusal is due to that
// one change.
TEST(ChaChaPolyTest, RefusesEveryAlteration) {
  Rfc8439 v;
  ChaChaPoly cipher(v.key);
  Bytes ciphertext = hex(v.ciphertext);
  Bytes tag = hex(v.tag);
  Bytes out(ciphertext.size());
  // The parameters are copies, so no call can disturb the values used by the next.
  auto refuses = [&](ChaChaPoly::Nonce nonce, Bytes aad, Bytes ct, Bytes t) {
    expectCode([&] { cipher.open(nonce, aad, ct, t, out); }, PlatformCryptoError::Code::authenticationFailure);
  };
  Bytes badCt = ciphertext;
  badCt[0] ^= 1;
  Bytes badTag = tag;
  badTag[15] ^= 0x80;
  Bytes badAad = v.aad;
  badAad[11] ^= 1;
  ChaChaPoly::Nonce badNonce = v.nonce;
  badNonce[0] ^= 1;
  refuses(v.nonce, v.aad, badCt, tag);
  refuses(v.nonce, v.aad, ciphertext, badTag);
  refuses(v.nonce, badAad, ciphertext, tag);
  refuses(badNonce, v.aad, ciphertext, tag);
  // The context stays usable after a refusal.
  cipher.open(v.nonce, v.aad, ciphertext, tag, out);
  EXPECT_EQ(std::string(out.begin(), out.end()), v.plaintext);

  // The non-throwing form reports the same refusals, and a forged tag leaves
  // nothing on OpenSSL's error queue to grow with every forgery.
  ERR_clear_error();
  EXPECT_FALSE(cipher.tryOpen(v.nonce, v.aad, badCt, tag, out));
  EXPECT_FALSE(cipher.tryOpen(v.nonce, v.aad, ciphertext, badTag, out));
  // Peeking returns 0 only if the queue is empty, and the check comes before the successful open
  // so that it covers just the two refusals.
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_TRUE(cipher.tryOpen(v.nonce, v.aad, ciphertext, tag, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), v.plaintext);
}

TEST(ChaChaPolyTest, EmptyPlaintextAndInPlaceSealing) {
  ChaChaPoly cipher(repeat(7, 32));
  ChaChaPoly::Nonce nonce{};
  Bytes tag(16);
  // With no plaintext and no additional data there is still a tag to produce, and open must verify
  // it.
  cipher.seal(nonce, {}, {}, {}, tag);
  cipher.open(nonce, {}, {}, tag, {});
  Bytes buffer(Bytes(asBytes("in place").begin(), asBytes("in place").end()));
  // Input and output are the same buffer, both here and when opening, so the cipher must not rely
  // on them being separate.
  cipher.seal(nonce, {}, buffer, buffer, tag);
  EXPECT_NE(std::string(buffer.begin(), buffer.end()), "in place");
  cipher.open(nonce, {}, buffer, tag, buffer);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "in place");
  expectCode([] { ChaChaPoly bad(repeat(7, 31)); }, PlatformCryptoError::Code::incorrectKeySize);
}

TEST(SecureRandomTest, FillsWithFreshBytes) {
  // A request for no bytes gives an empty result rather than an error.
  EXPECT_TRUE(secureRandomBytes(0).empty());
  Bytes a = secureRandomBytes(32);
  Bytes b = secureRandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two honest draws of 32 bytes coincide with probability 2^-256, so an equal pair means a broken
  // source.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace varnox::platform
