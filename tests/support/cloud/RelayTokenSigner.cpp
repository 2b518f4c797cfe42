/*
 * Signs and checks relay tokens with one HMAC key held for the signer's lifetime. grant wraps
 * issue, and issue puts sign's result next to the three values it covers. verify repeats sign over
 * the token's own values and compares, so a token passes only under the key that made it.
 */
#include "tests/support/cloud/RelayTokenSigner.hpp"

#include <openssl/evp.h>

#include <chrono>

#include "core/crypto/VarnoxCrypto.hpp"
#include "platform/crypto/Hmac.hpp"

namespace varnox::testcloud {
namespace {

std::string base64(ByteView bytes) {
  // Every 3 bytes become 4 characters, rounded up: a 32-byte signature takes 4 * (34 / 3) = 44.
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

RelayTokenSigner::RelayTokenSigner(Bytes key) : key_(std::move(key)) {}

RelayTokenSigner::RelayTokenSigner() : key_(VarnoxCrypto::randomBytes(32)) {}

std::string RelayTokenSigner::sign(const std::string& sessionId, const std::string& peerRole,
                                   std::uint64_t expiresAtUnix) const {
  // The newlines keep the field borders in the signed text: without them "ab" + "c" and "a" + "bc"
  // would sign alike.
  std::string message = sessionId + "\n" + peerRole + "\n" + std::to_string(expiresAtUnix);
  return base64(platform::hmacSha256(key_, asBytes(message)));
}

nlohmann::json RelayTokenSigner::issue(const std::string& sessionId, const std::string& peerRole,
                                       std::uint64_t expiresAtUnix) const {
  return {{"session_id", sessionId},
          {"peer_role", peerRole},
          {"expires_at_unix", expiresAtUnix},
          {"signature_b64", sign(sessionId, peerRole, expiresAtUnix)}};
}

nlohmann::json RelayTokenSigner::grant(const std::string& endpoint, const std::string& sessionId,
                                       const std::string& peerRole, std::uint64_t expiresAtUnix) const {
  return {{"endpoint", endpoint}, {"token", issue(sessionId, peerRole, expiresAtUnix)}};
}

std::optional<RelayTokenSigner::Verified> RelayTokenSigner::verify(const nlohmann::json& token,
                                                                   std::uint64_t nowUnix) const {
  if (!token.is_object()) return std::nullopt;
  auto sessionId = token.find("session_id");
  auto peerRole = token.find("peer_role");
  auto expires = token.find("expires_at_unix");
  auto signature = token.find("signature_b64");
  // Types are checked before any get, which would throw on a mismatch. Negative or fractional
  // expiries are refused here.
  if (sessionId == token.end() || !sessionId->is_string() || peerRole == token.end() || !peerRole->is_string() ||
      expires == token.end() || !expires->is_number_unsigned() || signature == token.end() || !signature->is_string())
    return std::nullopt;
  std::uint64_t expiresAt = expires->get<std::uint64_t>();
  // A token expiring at 100 still passes when nowUnix is 100 and fails at 101.
  if (expiresAt < nowUnix) return std::nullopt;
  std::string expected = sign(sessionId->get<std::string>(), peerRole->get<std::string>(), expiresAt);
  if (!VarnoxCrypto::constantTimeEqual(asBytes(expected), asBytes(signature->get_ref<const std::string&>())))
    return std::nullopt;
  return Verified{sessionId->get<std::string>(), peerRole->get<std::string>()};
}

std::uint64_t RelayTokenSigner::expiryInAnHour() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count() + 3600);
}

}  // namespace varnox::testcloud
