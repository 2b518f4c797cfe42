#pragma once

#include <system_error>

#include <boost/system/error_code.hpp>

namespace varnox::platform {

// Failures of TCP connections that have no errno of their own. A cancelled
// operation reports ECANCELED (equal to std::errc::operation_canceled); every
// other failure is the system's errno (system category) or the resolver's code.
enum class TcpError {
  // No connection within the connect time-out, although the attempt went on
  // (through refusals and unreachable routes) until then.
  connectTimedOut = 1,
  // The peer ended the stream before the bytes asked for arrived.
  endOfStream,
};

const std::error_category& tcpErrorCategory();
std::error_code make_error_code(TcpError error);

// The code of an Asio completion in the convention above: an aborted
// operation becomes operation_canceled, a system error its errno.
std::error_code fromAsio(const boost::system::error_code& error);

}  // namespace varnox::platform

template <>
struct std::is_error_code_enum<varnox::platform::TcpError> : std::true_type {};
