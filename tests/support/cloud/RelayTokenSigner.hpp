#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/Bytes.hpp"

namespace varnox::testcloud {

// The stand-in cloud's relay tokens: {session_id, peer_role, expires_at_unix,
// signature_b64}, the signature an HMAC-SHA-256 under the cloud's own key
// over the three other values. Peers treat the token as opaque.
class RelayTokenSigner {
 public:
  explicit RelayTokenSigner(Bytes key);
  // A signer with a fresh random key.
  RelayTokenSigner();

  nlohmann::json issue(const std::string& sessionId, const std::string& peerRole, std::uint64_t expiresAtUnix) const;
  // A relay grant record: {"endpoint": endpoint, "token": issue(...)}.
  nlohmann::json grant(const std::string& endpoint, const std::string& sessionId, const std::string& peerRole,
                       std::uint64_t expiresAtUnix) const;

  // An expiry an hour from now, in Unix seconds: tokens that stay valid for a test.
  static std::uint64_t expiryInAnHour();

  struct Verified {
    std::string sessionId;
    std::string peerRole;
  };
  // The token's session and role when it is well formed, signed by this
  // signer and not expired at `nowUnix`.
  std::optional<Verified> verify(const nlohmann::json& token, std::uint64_t nowUnix) const;

 private:
  std::string sign(const std::string& sessionId, const std::string& peerRole, std::uint64_t expiresAtUnix) const;
  Bytes key_;
};

}  // namespace varnox::testcloud
