#pragma once

#include <string>
#include <string_view>

#include "platform/base/Error.hpp"

namespace varnox::platform {

// A request or a socket that got no usable answer from the server: a bad
// address, no connection, a refused certificate, a time-out. The message is
// the one the user sees; it never holds a header, a body or a token.
class HttpError : public DomainError {
 public:
  static constexpr std::string_view domainName = "VarnoxHttp";

  enum class Code {
    invalidAddress = 1,
    cleartextRefused = 2,
    invalidRequest = 3,
    hostNotFound = 4,
    cannotConnect = 5,
    certificateRejected = 6,
    secureChannelFailed = 7,
    timedOut = 8,
    cancelled = 9,
    connectionLost = 10,
    unreadableReply = 11,
    replyTooLarge = 12,
    upgradeRefused = 13,
  };

  explicit HttpError(Code code);

  Code kind() const { return static_cast<Code>(code()); }

  static std::string_view messageFor(Code code);
};

}  // namespace varnox::platform
