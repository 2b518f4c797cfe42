/*
 * Answers HTTP requests on the loopback interface with plain socket calls and `poll`. The order is
 * `create`, `listen`, `port` for the address to hand out, then `accept`, `readRequestHead`,
 * `writeAll` and `finish` for each connection. Accepted sockets are non-blocking, so waiting for a
 * peer goes through `waitFor`, which keeps to a deadline and watches a stop token.
 */
#include "platform/http/LoopbackHttpListener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;

// Blocking waits are cut into slices this long, so that a stop is seen soon.
constexpr auto stopCheckInterval = 200ms;

// Waits for `events` on `fd` until `until`; true when they came.
bool waitFor(int fd, short events, LoopbackHttpListener::Clock::time_point until, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    auto now = LoopbackHttpListener::Clock::now();
    if (now >= until) return false;
    auto slice = std::min<LoopbackHttpListener::Clock::duration>(until - now, stopCheckInterval);
    pollfd watched{fd, events, 0};
    // Rounded up, because a remainder of 0.4 ms would otherwise become a wait of 0 and spin until
    // the deadline.
    int ready = ::poll(&watched, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    // An error or a hang-up counts as ready too; the caller's next `recv` or `send` then reports
    // it.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

}  // namespace

SysResult<LoopbackHttpListener> LoopbackHttpListener::create() {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return sysError(errno);
  int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return LoopbackHttpListener(std::move(socket));
}

std::error_code LoopbackHttpListener::listen(int backlog) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return sysError(errno);
  if (::listen(socket_.get(), backlog) != 0) return sysError(errno);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&bound), &length) == 0) port_ = ntohs(bound.sin_port);
  return {};
}

std::optional<UniqueFd> LoopbackHttpListener::accept(std::chrono::milliseconds wait) {
  if (!socket_) return std::nullopt;
  pollfd watched{socket_.get(), POLLIN, 0};
  // A signal also ends the wait with nothing, before `wait` is over. A negative `wait` would block
  // without limit.
  if (::poll(&watched, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
  // Without SOCK_NONBLOCK a `send` in `writeAll` could block past its timeout.
  UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!connection) return std::nullopt;
  return connection;
}

std::string LoopbackHttpListener::readRequestHead(int connection, const HeadLimits& limits, std::stop_token stop) {
  std::string head;
  std::string chunk(limits.readBytes, '\0');
  // Tested before each read, so the result may pass the limit: with the defaults it holds at most
  // 32,767 + 4,096 = 36,863 bytes.
  while (head.size() < limits.stopAtBytes) {
    // The wait for the next bytes starts anew on each pass, the deadline does not: a peer that
    // sends a byte every 4 s stays within the default 5 s but still ends at the deadline.
    Clock::time_point until = std::min(limits.deadline, Clock::now() + limits.receiveTimeout);
    if (!waitFor(connection, POLLIN, until, stop)) break;
    ssize_t got = ::recv(connection, chunk.data(), chunk.size(), 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) break;
    head.append(chunk.data(), static_cast<std::size_t>(got));
    // Searches everything gathered, since the blank line may be split between two reads. Bytes
    // that came after it in the same read stay in the result.
    if (head.find("\r\n\r\n") != std::string::npos) break;
  }
  return head;
}

bool LoopbackHttpListener::writeAll(int connection, std::string_view bytes, std::chrono::milliseconds timeout) {
  Clock::time_point until = Clock::now() + timeout;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
    // SIGPIPE, which by default ends the process.
    ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    // `until` is fixed at the start, so partial sends do not extend the waiting. The empty stop
    // token never asks for a stop.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(connection, POLLOUT, until, {})) continue;
    return false;
  }
  return true;
}

void LoopbackHttpListener::finish(UniqueFd connection) {
  ::shutdown(connection.get(), SHUT_WR);
  char discarded[4096];
  // Takes only what has already arrived, so it does not wait for the peer.
  while (::recv(connection.get(), discarded, sizeof discarded, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace varnox::platform
