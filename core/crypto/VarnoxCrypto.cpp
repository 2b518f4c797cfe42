/*
 * Computes the values that pairing and session setup rest on: a short key fingerprint, a keyed
 * proof over the PIN and public keys, and the four session keys. authTranscript flattens the
 * handshake values into one byte string, and deriveSessionKeys hashes the transcript it is given
 * into its salt, so peers whose transcripts differ by one byte end up with different keys. No
 * state is kept between calls.
 */
#include "core/crypto/VarnoxCrypto.hpp"

#include <cctype>

#include "core/base/ByteOrder.hpp"
#include "platform/base/Hex.hpp"
#include "platform/crypto/SecureRandom.hpp"

namespace varnox {
namespace {

// The copy is bounded by derived alone, so derived must not be longer than the key.
void copyKey(SymmetricKey& key, const Bytes& derived) { std::copy(derived.begin(), derived.end(), key.begin()); }

}  // namespace

std::string VarnoxCrypto::fingerprintShort(ByteView ed25519Pub) {
  platform::Sha256Digest digest = platform::sha256(ed25519Pub);
  const std::string digits = toHex(ByteView(digest).first(8));
  std::string out;
  // 8 bytes give 16 digits, and the colons before digits 4, 8 and 12 bring the text to 19
  // characters.
  out.reserve(19);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && i % 4 == 0) out.push_back(':');
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(digits[i]))));
  }
  return out;
}

bool VarnoxCrypto::constantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  // volatile keeps the compiler from turning the loop into an early exit.
  volatile std::uint8_t accumulator = 0;
  // Differences are gathered with OR, so a mismatch in the first byte costs as much time as one in
  // the last; two empty views compare equal.
  for (std::size_t i = 0; i < a.size(); ++i) accumulator = accumulator | static_cast<std::uint8_t>(a[i] ^ b[i]);
  return accumulator == 0;
}

platform::HmacSha256Tag VarnoxCrypto::computePairProof(std::string_view directionTag, ByteView sharedSecret,
                                                       std::string_view pin, ByteView clientX25519Pub,
                                                       ByteView serverX25519Pub, ByteView serverEd25519Pub,
                                                       ByteView clientEd25519Pub) {
  // Both sides must pass the parts in this same order, client before server for the X25519 keys
  // but server before client for the Ed25519 keys. The direction tag keeps one side's proof from
  // serving as the other's.
  return platform::HmacSha256(sharedSecret)
      .compute(
          {asBytes(directionTag), asBytes(pin), clientX25519Pub, serverX25519Pub, serverEd25519Pub, clientEd25519Pub});
}

Bytes VarnoxCrypto::authTranscript(ByteView clientX25519Pub, ByteView serverX25519Pub, ByteView clientNonce,
                                   ByteView serverNonce, std::uint64_t sessionId) {
  Bytes out;
  out.reserve(labels::transcript.size() + clientX25519Pub.size() + serverX25519Pub.size() + clientNonce.size() +
              serverNonce.size() + 8 + 1);
  // The order goes by role, not by who is calling, so client and server build identical bytes.
  append(out, asBytes(labels::transcript));
  append(out, clientX25519Pub);
  append(out, serverX25519Pub);
  append(out, clientNonce);
  append(out, serverNonce);
  appendBigEndian(out, sessionId);
  return out;
}

SessionKeys VarnoxCrypto::deriveSessionKeys(const platform::X25519PrivateKey& myX25519Private,
                                            ByteView peerX25519PublicRaw, ByteView transcript) {
  // Each side combines its own private key with the other's public key and reaches the same
  // secret. Only the label differs between the four derivations, which gives each direction and
  // channel its own key; the caller picks which to send with.
  platform::Key32 shared = myX25519Private.sharedSecret(peerX25519PublicRaw);
  platform::Sha256Digest salt = platform::sha256(transcript);
  SessionKeys keys;
  copyKey(keys.c2sCtrl, platform::hkdfSha256(shared, salt, asBytes(labels::c2sCtrl), 32));
  copyKey(keys.s2cCtrl, platform::hkdfSha256(shared, salt, asBytes(labels::s2cCtrl), 32));
  copyKey(keys.c2sUdp, platform::hkdfSha256(shared, salt, asBytes(labels::c2sUdp), 32));
  copyKey(keys.s2cUdp, platform::hkdfSha256(shared, salt, asBytes(labels::s2cUdp), 32));
  return keys;
}

Bytes VarnoxCrypto::randomBytes(std::size_t count) { return platform::secureRandomBytes(count); }

std::string digestHex(const platform::Sha256Digest& digest) { return toHex(digest); }

}  // namespace varnox
