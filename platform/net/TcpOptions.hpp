#pragma once

#include <chrono>
#include <optional>
#include <system_error>

namespace varnox::platform {

// Socket options of a TCP control connection.
struct TcpOptions {
  bool noDelay = true;
  // Keep-alive probes are sent when an idle time is given; the interval and
  // the probe count keep the system's values unless given too.
  std::optional<std::chrono::seconds> keepAliveIdle;
  std::optional<std::chrono::seconds> keepAliveInterval;
  std::optional<int> keepAliveCount;
  // How long sent data may stay unacknowledged before the kernel gives the
  // connection up (TCP_USER_TIMEOUT).
  std::optional<std::chrono::milliseconds> userTimeout;

  // An outgoing control connection: no-delay, probes after 10 s of silence.
  static TcpOptions outgoingControl();
  // A control connection accepted from a viewer: no-delay, probes after 10 s
  // every 3 s, given up after 5 unanswered ones or 30 s of unacknowledged
  // data, so the session of a viewer that vanished without a word ends.
  static TcpOptions acceptedControl();
};

// Sets the options on a TCP socket; the first failure is returned.
std::error_code applyTcpOptions(int fd, const TcpOptions& options);

}  // namespace varnox::platform
