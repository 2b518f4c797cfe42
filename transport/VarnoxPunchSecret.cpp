/*
 * Supplies the key material for a session's punch tags.
 */
#include "transport/VarnoxPunchSecret.hpp"

#include "core/codec/Base64.hpp"
#include "core/crypto/VarnoxCrypto.hpp"

namespace varnox::VarnoxPunchSecret {

Bytes make() { return VarnoxCrypto::randomBytes(viewerSecretBytes); }

Bytes fromOffer(const std::optional<std::string>& punchNonceB64, std::string_view sessionId) {
  if (punchNonceB64) {
    // A nonce that fails here is not reported; the caller simply gets the identifier's bytes
    // instead.
    if (std::optional<Bytes> decoded = base64Decode(*punchNonceB64); decoded && !decoded->empty()) return *decoded;
  }
  return Bytes(sessionId.begin(), sessionId.end());
}

}  // namespace varnox::VarnoxPunchSecret
