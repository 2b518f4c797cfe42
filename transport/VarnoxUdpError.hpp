/*
 * Defines the error for UDP set-up and link failures. The constructor is private, so instances are
 * made through the named factories, which fix the message.
 */
#pragma once

#include <string>

#include "platform/base/Error.hpp"

namespace varnox {

// Failures of the UDP transport's socket set-up and link establishment.
class VarnoxUdpError : public DomainError {
 public:
  static constexpr const char* domainName = "VarnoxUdp";
  // Negative, so it cannot coincide with an errno value, which is positive.
  static constexpr int linkTimeoutCode = -1;

  static VarnoxUdpError socketCreation(int errnoValue) { return {errnoValue, "Failed creating UDP socket"}; }
  static VarnoxUdpError socketBinding(int errnoValue) { return {errnoValue, "Failed binding UDP socket"}; }
  static VarnoxUdpError linkTimeout() {
    return {linkTimeoutCode, "Timed out establishing direct P2P or Relay UDP link"};
  }

 private:
  VarnoxUdpError(int code, const std::string& message) : DomainError(domainName, code, message) {}
};

}  // namespace varnox
