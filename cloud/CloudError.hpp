#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Error.hpp"

namespace varnox {

// Failures the cloud account reports itself: "VarnoxCloud" with the HTTP
// status of a refused call as the code.
inline constexpr const char* cloudErrorDomain = "VarnoxCloud";
// Failures to write a request body or to read a reply as the record it must be.
inline constexpr std::string_view cloudJsonErrorDomain = "VarnoxJSON";

DomainError cloudError(int code, const std::string& message);

// A connection across networks that cannot start because this computer has
// no live signalling connection to the cloud.
inline constexpr int cloudUnreachableCode = 503;
inline constexpr std::string_view cloudUnreachableMessage =
    "This computer cannot reach Varnox Cloud: check its internet connection.";

// The text of "error"."message" when the body is a JSON object whose "error"
// is an object whose "message" is a text.
std::optional<std::string> serverMessage(std::string_view body);

// A reply outside 200 ... 299: its status, and the server's message or
// "Server returned HTTP " and the status.
DomainError replyStatusError(unsigned status, std::string_view body);

// A body that cannot be written as JSON (text that is not UTF-8).
DomainError unwritableBodyError();
// A reply that is not the record it must be.
DomainError unreadableReplyError();

// The message a failure shows the user.
std::string failureMessage(const std::exception_ptr& failure);

}  // namespace varnox
