/*
 * Applies a TcpOptions value to a socket one setsockopt at a time, leaving options that were not
 * given as they are, and builds the two presets for control connections.
 */
#include "platform/net/TcpOptions.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/base/SysResult.hpp"

namespace varnox::platform {
namespace {

// The options are passed as int while chrono counts may be wider, so a value must fit in an int to
// survive the cast.
std::error_code setInt(int fd, int level, int name, long long value) {
  int asInt = static_cast<int>(value);
  if (::setsockopt(fd, level, name, &asInt, sizeof(asInt)) != 0) return sysError(errno);
  return {};
}

}  // namespace

TcpOptions TcpOptions::outgoingControl() {
  TcpOptions options;
  options.keepAliveIdle = std::chrono::seconds(10);
  return options;
}

TcpOptions TcpOptions::acceptedControl() {
  TcpOptions options;
  options.keepAliveIdle = std::chrono::seconds(10);
  options.keepAliveInterval = std::chrono::seconds(3);
  options.keepAliveCount = 5;
  // Held in milliseconds: 30 s becomes 30000, the unit TCP_USER_TIMEOUT takes, whereas the
  // keep-alive times are in seconds.
  options.userTimeout = std::chrono::seconds(30);
  return options;
}

std::error_code applyTcpOptions(int fd, const TcpOptions& options) {
  if (auto error = setInt(fd, IPPROTO_TCP, TCP_NODELAY, options.noDelay ? 1 : 0)) return error;
  // Interval and count are applied only together with an idle time; given alone, they are ignored.
  if (options.keepAliveIdle) {
    if (auto error = setInt(fd, SOL_SOCKET, SO_KEEPALIVE, 1)) return error;
    if (auto error = setInt(fd, IPPROTO_TCP, TCP_KEEPIDLE, options.keepAliveIdle->count())) return error;
    if (options.keepAliveInterval) {
      if (auto error = setInt(fd, IPPROTO_TCP, TCP_KEEPINTVL, options.keepAliveInterval->count())) return error;
    }
    if (options.keepAliveCount) {
      if (auto error = setInt(fd, IPPROTO_TCP, TCP_KEEPCNT, *options.keepAliveCount)) return error;
    }
  }
  if (options.userTimeout) {
    if (auto error = setInt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, options.userTimeout->count())) return error;
  }
  return {};
}

}  // namespace varnox::platform
