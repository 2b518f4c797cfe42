/*
 * Turns TCP error codes into the client's exceptions, and sorts an establishment failure into
 * final or retryable by rethrowing it and looking at its type, domain and code.
 */
#include "viewer/client/VarnoxClientError.hpp"

#include "core/crypto/VarnoxCryptoError.hpp"
#include "platform/crypto/PlatformCryptoError.hpp"
#include "platform/net/TcpError.hpp"

namespace varnox {

std::exception_ptr tcpFailure(const std::error_code& error) {
  if (error == platform::TcpError::connectTimedOut)
    return std::make_exception_ptr(VarnoxClientError::directConnectTimedOut());
  if (error == platform::TcpError::endOfStream)
    return std::make_exception_ptr(VarnoxClientError::connectionClosedByHost());
  return std::make_exception_ptr(NetworkError(error));
}

bool isFinalEstablishmentError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const VarnoxCryptoError&) {
    return true;
  } catch (const platform::PlatformCryptoError&) {
    return true;
  } catch (const DomainError& failure) {
    // The time-out (-2) and the closed stream (-1) from tcpFailure() share this domain but match
    // neither code, so they may be retried, as may the pairing failures 1 and 2.
    if (failure.domain() == VarnoxClientError::domainName)
      return failure.code() == VarnoxClientError::authenticationRejectedCode ||
             failure.code() == VarnoxClientError::authFailedCode;
    if (failure.domain() == cloudErrorDomain)
      return failure.code() == 400 || failure.code() == 401 || failure.code() == 403;
    return false;
  } catch (...) {
    return false;
  }
}

}  // namespace varnox
