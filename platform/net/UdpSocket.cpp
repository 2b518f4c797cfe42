/*
 * Wraps the socket calls so that a failure comes back as an errno value in the result instead of
 * through the global. The functions keep no state and work on the descriptor they are given, so a
 * caller combines them: create, size the buffers, bind, then ask for the port the system picked.
 * Sends take one whole datagram, in one piece or two.
 */
#include "platform/net/UdpSocket.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net/SocketAddressConversion.hpp"

namespace varnox::platform::udp {
namespace {

// Must run right after the failed call, before another one changes errno.
std::error_code lastError() { return sysError(errno); }

std::error_code resultOf(int status) { return status == 0 ? std::error_code() : lastError(); }

}  // namespace

SysResult<UniqueFd> create() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return lastError();
  return UniqueFd(fd);
}

SysResult<int> setBufferSize(int fd, BufferKind kind, std::initializer_list<int> sizes) {
  int plain = kind == BufferKind::send ? SO_SNDBUF : SO_RCVBUF;
  int forced = kind == BufferKind::send ? SO_SNDBUFFORCE : SO_RCVBUFFORCE;
  // The forced option needs a privilege; without it the plain one is used, so the next size is
  // tried only when both fail. An empty list just reads the size.
  for (int size : sizes) {
    if (::setsockopt(fd, SOL_SOCKET, forced, &size, sizeof(size)) == 0) break;
    if (::setsockopt(fd, SOL_SOCKET, plain, &size, sizeof(size)) == 0) break;
  }
  int effective = 0;
  socklen_t length = sizeof(effective);
  if (::getsockopt(fd, SOL_SOCKET, plain, &effective, &length) != 0) return lastError();
  // Linux doubles the value for its own bookkeeping, so an uncapped request of 4194304 reads back
  // as 8388608.
  return effective;
}

std::error_code bindAny(int fd) {
  sockaddr_in any = toSockaddr({0, 0});
  return resultOf(::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)));
}

SysResult<std::uint16_t> localPort(int fd) {
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return lastError();
  if (bound.sin_family != AF_INET) return sysError(EAFNOSUPPORT);
  return fromSockaddr(bound).port;
}

std::error_code setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return lastError();
  // The flags read above are written back with the new one, as F_SETFL replaces the whole set.
  return resultOf(::fcntl(fd, F_SETFL, flags | O_NONBLOCK));
}

SysResult<bool> isNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return lastError();
  return (flags & O_NONBLOCK) != 0;
}

std::error_code sendTo(int fd, ByteView datagram, const Ipv4SocketAddress& to) {
  sockaddr_in target = toSockaddr(to);
  ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&target), sizeof(target));
  // UDP sends a datagram whole or not at all, so a count of 0 or more needs no comparison with the
  // size.
  return sent < 0 ? lastError() : std::error_code();
}

std::error_code sendTo(int fd, ByteView head, ByteView payload, const Ipv4SocketAddress& to) {
  sockaddr_in target = toSockaddr(to);
  iovec parts[2] = {{const_cast<std::uint8_t*>(head.data()), head.size()},
                    {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
  msghdr message{};
  message.msg_name = &target;
  message.msg_namelen = sizeof(target);
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  return ::sendmsg(fd, &message, MSG_NOSIGNAL) < 0 ? lastError() : std::error_code();
}

SysResult<Received> receiveFrom(int fd, MutableByteView buffer) {
  sockaddr_in source{};
  socklen_t length = sizeof(source);
  ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&source), &length);
  if (got < 0) return lastError();
  Received received;
  received.size = static_cast<std::size_t>(got);
  if (source.sin_family == AF_INET) received.from = fromSockaddr(source);
  return received;
}

bool wouldBlock(std::error_code error) {
  // The two names share one value on Linux, but POSIX lets them differ.
  return error == std::errc::resource_unavailable_try_again || error == std::errc::operation_would_block;
}

}  // namespace varnox::platform::udp
