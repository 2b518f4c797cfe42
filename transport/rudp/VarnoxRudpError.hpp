/*
 * Gives each way a read can fail its own code and message under one error domain, so that callers
 * can compare codes instead of text.
 */
#pragma once

#include <string>

#include "platform/base/Error.hpp"

namespace varnox {

// Failures that a reader of the reliable channel learns of.
class VarnoxRudpError : public DomainError {
 public:
  static constexpr const char* domainName = "VarnoxRudp";
  enum Code { deallocatedCode = 1, closedCode = 2, handshakeTimeoutCode = 3 };

  static VarnoxRudpError deallocated() { return {deallocatedCode, "Channel deallocated"}; }
  static VarnoxRudpError connectionClosed() { return {closedCode, "Connection closed"}; }
  static VarnoxRudpError handshakeFrameTimedOut() { return {handshakeTimeoutCode, "Handshake frame timed out"}; }

 private:
  // Private, so that a code is paired with its message only in the factories above.
  VarnoxRudpError(int code, const std::string& message) : DomainError(domainName, code, message) {}
};

}  // namespace varnox
