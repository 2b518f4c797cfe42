#pragma once

#include <cstdint>

#include "platform/base/Error.hpp"

namespace varnox {

// Refusals of the protocol core's own checks. Failures of the cipher service
// itself are platform::PlatformCryptoError and pass through unchanged.
class VarnoxCryptoError : public DomainError {
 public:
  enum class Case { replay = 1, invalidBase64, invalidLength, invalidSignature, pairingProofMismatch, aeadFailed };

  static VarnoxCryptoError replay(std::uint64_t counter);
  static VarnoxCryptoError invalidBase64();
  static VarnoxCryptoError invalidLength();
  static VarnoxCryptoError invalidSignature();
  static VarnoxCryptoError pairingProofMismatch();
  static VarnoxCryptoError aeadFailed();

  Case kind() const noexcept { return static_cast<Case>(code()); }
  // The replayed counter; 0 for every other case.
  std::uint64_t counter() const noexcept { return counter_; }

 private:
  VarnoxCryptoError(Case kind, const std::string& message, std::uint64_t counter = 0);
  std::uint64_t counter_;
};

}  // namespace varnox
