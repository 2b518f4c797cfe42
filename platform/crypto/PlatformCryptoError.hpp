#pragma once

#include "platform/base/Error.hpp"

namespace varnox::platform {

// Failures of the cryptographic services themselves (a malformed key, a tag
// that does not verify). Kept apart from the protocol's own errors: callers
// retry a connection on these but not on a protocol refusal.
class PlatformCryptoError : public DomainError {
 public:
  enum class Code { incorrectKeySize = 1, authenticationFailure = 2, internal = 3 };

  explicit PlatformCryptoError(Code code);

  Code kind() const noexcept { return static_cast<Code>(code()); }
};

// Throws PlatformCryptoError(internal) when an OpenSSL call reported failure.
void checkOpenSsl(int result);

}  // namespace varnox::platform
