/*
 * Builds the protocol core's errors through one private constructor, so the named factories fix
 * the message that goes with each case. The case travels as the base class's integer code, and
 * kind() casts it back.
 */
#include "core/crypto/VarnoxCryptoError.hpp"

#include <string>

namespace varnox {

VarnoxCryptoError::VarnoxCryptoError(Case kind, const std::string& message, std::uint64_t counter)
    : DomainError("VarnoxCrypto", static_cast<int>(kind), message), counter_(counter) {}

VarnoxCryptoError VarnoxCryptoError::replay(std::uint64_t counter) {
  // The counter goes in twice, as text for people and as a number that callers read through
  // counter(). The other factories leave it at its default of 0.
  return {Case::replay, "Replayed UDP packet counter " + std::to_string(counter), counter};
}
VarnoxCryptoError VarnoxCryptoError::invalidBase64() { return {Case::invalidBase64, "Invalid base64 encoding"}; }
VarnoxCryptoError VarnoxCryptoError::invalidLength() {
  return {Case::invalidLength, "Unexpected cryptographic key length"};
}
VarnoxCryptoError VarnoxCryptoError::invalidSignature() {
  return {Case::invalidSignature, "Host signature verification failed"};
}
VarnoxCryptoError VarnoxCryptoError::pairingProofMismatch() {
  return {Case::pairingProofMismatch, "Incorrect pairing PIN or host key mismatch"};
}
VarnoxCryptoError VarnoxCryptoError::aeadFailed() {
  return {Case::aeadFailed, "Encrypted frame authentication failed"};
}

}  // namespace varnox
