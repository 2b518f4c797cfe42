#pragma once

#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "cloud/CloudError.hpp"
#include "platform/base/Error.hpp"

namespace varnox {

// The viewer connection's own failures, in the domain "Varnox". A host's own
// text, when it sent one, replaces the default text of its case.
class VarnoxClientError : public DomainError {
 public:
  static constexpr const char* domainName = "Varnox";
  enum Code {
    timedOutCode = -2,
    unreachableCode = -1,
    pairingRejectedCode = 1,
    pairingConfirmationCode = 2,
    authenticationRejectedCode = 3,
    authFailedCode = 4,
  };

  static VarnoxClientError directConnectTimedOut() { return {timedOutCode, "Direct TCP connection timed out"}; }
  static VarnoxClientError handshakeWriteTimedOut() { return {timedOutCode, "Handshake write timed out"}; }
  static VarnoxClientError handshakeReadTimedOut() { return {timedOutCode, "Handshake read timed out"}; }
  static VarnoxClientError connectionClosedByHost() { return {unreachableCode, "Connection closed by host"}; }
  static VarnoxClientError noReachableHostAddress() { return {unreachableCode, "No reachable host address"}; }
  static VarnoxClientError pairingRejected(const std::optional<std::string>& hostText) {
    return {pairingRejectedCode, hostText.value_or("Host rejected pairing request")};
  }
  static VarnoxClientError pairingConfirmationFailed(const std::optional<std::string>& hostText) {
    return {pairingConfirmationCode, hostText.value_or("Pairing confirmation failed")};
  }
  static VarnoxClientError authenticationRejected(const std::optional<std::string>& hostText) {
    return {authenticationRejectedCode, hostText.value_or("Authentication rejected")};
  }
  static VarnoxClientError authFailed(const std::optional<std::string>& hostText) {
    return {authFailedCode, hostText.value_or("Auth failed")};
  }

 private:
  VarnoxClientError(int code, const std::string& message) : DomainError(domainName, code, message) {}
};

// A failure the network stack reported: the error code's category names the
// domain, and its value and text are kept as they are.
class NetworkError : public DomainError {
 public:
  explicit NetworkError(const std::error_code& error)
      : DomainError(error.category().name(), error.value(), error.message()) {}
};

// JSON text from the host that does not parse.
class JsonTextError : public DomainError {
 public:
  static constexpr const char* domainName = "VarnoxJson";
  JsonTextError() : DomainError(domainName, 1, "The data couldn't be read because it isn't in the correct format.") {}
};

// The error of a failed TCP operation: the connect time-out and the end of the
// stream become the client's own errors, anything else a NetworkError.
std::exception_ptr tcpFailure(const std::error_code& error);

// Whether a failed establishment must not be retried: the host's refusals
// (codes 3 and 4 of the domain "Varnox"), the cloud's refusals (400, 401 and
// 403 of its own domain) and every failed cryptographic check, of the
// protocol or of the cipher service. Codes are compared within their domain
// only: the resolver's or the system's 3 and 4 are not refusals.
bool isFinalEstablishmentError(const std::exception_ptr& error);

}  // namespace varnox
