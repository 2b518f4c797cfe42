/*
 * Builds an error from a single enumerator: the constructor hands the base a fixed domain name,
 * the code as a number and the matching message, and `kind` casts the number back. The constructor
 * takes no text, so a message cannot pick up anything from a request or a reply.
 */
#include "platform/http/HttpError.hpp"

namespace varnox::platform {

HttpError::HttpError(Code code)
    : DomainError(std::string(domainName), static_cast<int>(code), std::string(messageFor(code))) {}

std::string_view HttpError::messageFor(Code code) {
  // There is no default case, so a compiler that warns of unhandled enumerators points out a code
  // added without a message.
  switch (code) {
    case Code::invalidAddress:
      return "The server address is not valid.";
    case Code::cleartextRefused:
      return "An unencrypted connection is allowed only to this computer; the server address must use https.";
    case Code::invalidRequest:
      return "The request could not be sent because it is malformed.";
    case Code::hostNotFound:
      return "The server's host name could not be found.";
    case Code::cannotConnect:
      return "Could not connect to the server.";
    case Code::certificateRejected:
      return "The server's certificate is not valid for this address.";
    case Code::secureChannelFailed:
      return "A secure connection to the server could not be made.";
    case Code::timedOut:
      return "The request timed out.";
    case Code::cancelled:
      return "The request was cancelled.";
    case Code::connectionLost:
      return "The network connection was lost.";
    case Code::unreadableReply:
      return "The server's reply could not be read.";
    case Code::replyTooLarge:
      return "The server's reply is too large.";
    case Code::upgradeRefused:
      return "The server refused the connection.";
  }
  // Reached only by a value that names no enumerator.
  return "The request failed.";
}

}  // namespace varnox::platform
