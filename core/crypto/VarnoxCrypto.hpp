#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/crypto/SessionKeys.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/crypto/Curve25519.hpp"
#include "platform/crypto/Hmac.hpp"
#include "platform/crypto/Sha256.hpp"

namespace varnox::VarnoxCrypto {

// "VX", the first two bytes of every media datagram.
inline constexpr std::uint16_t udpMagic = 0x5658;
inline constexpr std::size_t udpHeaderLen = 20;
inline constexpr std::size_t videoFragHeaderLen = 22;
inline constexpr std::size_t videoFecHeaderLen = 26;
inline constexpr std::size_t audioHeaderLen = 16;
inline constexpr std::size_t netFeedbackLen = 20;

// Fixed texts mixed into the MACs and the key derivation. Both peers must use
// these exact bytes; the golden vectors in tests/vectors freeze them.
namespace labels {
inline constexpr std::string_view transcript = "varnox-auth-v1";
inline constexpr std::string_view pairViewerToHost = "varnox-pair-v2h1";
inline constexpr std::string_view pairHostToViewer = "varnox-pair-h2v1";
inline constexpr std::string_view c2sCtrl = "varnox-c2s-ctrl";
inline constexpr std::string_view s2cCtrl = "varnox-s2c-ctrl";
inline constexpr std::string_view c2sUdp = "varnox-c2s-udp";
inline constexpr std::string_view s2cUdp = "varnox-s2c-udp";
static_assert(transcript.size() == 14 && pairViewerToHost.size() == 16 && pairHostToViewer.size() == 16);
static_assert(c2sCtrl.size() == 15 && s2cCtrl.size() == 15 && c2sUdp.size() == 14 && s2cUdp.size() == 14);
}  // namespace labels

// "XXXX:XXXX:XXXX:XXXX" from the first 8 bytes of the key's SHA-256.
std::string fingerprintShort(ByteView ed25519Pub);

// True when both have the same length and bytes; time depends on the length only.
bool constantTimeEqual(ByteView a, ByteView b);

platform::HmacSha256Tag computePairProof(std::string_view directionTag, ByteView sharedSecret, std::string_view pin,
                                         ByteView clientX25519Pub, ByteView serverX25519Pub, ByteView serverEd25519Pub,
                                         ByteView clientEd25519Pub);

Bytes authTranscript(ByteView clientX25519Pub, ByteView serverX25519Pub, ByteView clientNonce, ByteView serverNonce,
                     std::uint64_t sessionId);

// Fails with the platform's key-agreement error for a bad peer key.
SessionKeys deriveSessionKeys(const platform::X25519PrivateKey& myX25519Private, ByteView peerX25519PublicRaw,
                              ByteView transcript);

Bytes randomBytes(std::size_t count);

}  // namespace varnox::VarnoxCrypto

namespace varnox {

// 64 lower-case hexadecimal characters.
std::string digestHex(const platform::Sha256Digest& digest);

}  // namespace varnox
