/*
 * Gives cryptographic failures their fixed user-readable text and turns failed OpenSSL results
 * into exceptions.
 */
#include "platform/crypto/PlatformCryptoError.hpp"

#include <openssl/err.h>

namespace varnox::platform {
namespace {

const char* messageFor(PlatformCryptoError::Code code) {
  switch (code) {
    case PlatformCryptoError::Code::incorrectKeySize:
      return "Incorrect cryptographic key size";
    case PlatformCryptoError::Code::authenticationFailure:
      return "Cryptographic authentication failed";
    // Shares the text after the switch, which also covers a value outside the enum.
    case PlatformCryptoError::Code::internal:
      break;
  }
  return "Cryptographic operation failed";
}

}  // namespace

PlatformCryptoError::PlatformCryptoError(Code code)
    : DomainError("PlatformCrypto", static_cast<int>(code), messageFor(code)) {}

void checkOpenSsl(int result) {
  // Some OpenSSL calls report errors as negative numbers, not just 0.
  if (result <= 0) {
    // The error queue belongs to the thread, so a leftover entry could be taken for the failure of
    // a later call.
    ERR_clear_error();
    throw PlatformCryptoError(PlatformCryptoError::Code::internal);
  }
}

}  // namespace varnox::platform
