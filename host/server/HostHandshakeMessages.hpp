#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/base/Bytes.hpp"
#include "platform/crypto/Curve25519.hpp"

// The plain messages of pairing and authentication as the host reads and
// writes them. Readers take the raw frame from a peer that has proven
// nothing yet: they never throw, and anything out of shape reads as nothing.
namespace varnox::HostHandshakeMessages {

using Nonce = std::array<std::uint8_t, 16>;

struct PairHello {
  std::string clientId;  // any text, the empty one too
  platform::Key32 clientEd25519Pub{};
  platform::Key32 clientX25519Pub{};
};

struct AuthHello {
  std::string clientId;
  platform::Key32 clientX25519Pub{};
  Nonce clientNonce{};
};

// Why a first message ends its session without a reply.
enum class Refusal {
  notAnObject,  // no JSON, not an object, or no text "type"
  otherType,    // neither handshake
  malformedPairHello,
  malformedAuthHello,
};

using FirstMessage = std::variant<PairHello, AuthHello, Refusal>;

// The session's first frame: a pair_hello or an auth_hello whose keys are
// texts of strict Base64 with 32 bytes (16 for the nonce), or the refusal.
FirstMessage readFirstMessage(ByteView frame);

// The proof of a pair_confirm (strict Base64 of any length), or nothing.
std::optional<Bytes> readPairConfirm(ByteView frame);
// The signature bytes of an auth_verify (strict Base64), or nothing.
std::optional<Bytes> readAuthVerify(ByteView frame);

nlohmann::json pairChallenge(std::string_view hostName, const platform::Key32& serverEd25519Pub,
                             const platform::Key32& serverX25519Pub, std::uint16_t udpPort);
nlohmann::json pairSucceeded(std::string_view hostName, std::uint16_t udpPort, ByteView serverProof);
nlohmann::json pairFailed(std::string_view hostName, std::uint16_t udpPort, std::string_view error);

nlohmann::json authChallenge(const platform::Key32& serverEd25519Pub, const platform::Key32& serverX25519Pub,
                             const Nonce& serverNonce, std::uint64_t sessionId, std::uint16_t udpPort,
                             const platform::Ed25519Signature& serverSignature);
nlohmann::json authOk(std::string_view hostName);
nlohmann::json authError(std::string_view message);

}  // namespace varnox::HostHandshakeMessages
