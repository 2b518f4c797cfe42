#include "platform/net/UdpSocket.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net/SocketAddressConversion.hpp"

namespace varnox::platform::udp {

std::optional<int> create(int& error) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  error = 0;
  return fd;
}

int setBufferSize(int fd, BufferKind kind, std::initializer_list<int> sizes) {
  int plain = kind == BufferKind::send ? SO_SNDBUF : SO_RCVBUF;
  int forced = kind == BufferKind::send ? SO_SNDBUFFORCE : SO_RCVBUFFORCE;
  for (int size : sizes) {
    if (::setsockopt(fd, SOL_SOCKET, forced, &size, sizeof(size)) == 0) break;
    if (::setsockopt(fd, SOL_SOCKET, plain, &size, sizeof(size)) == 0) break;
  }
  int effective = 0;
  socklen_t length = sizeof(effective);
  if (::getsockopt(fd, SOL_SOCKET, plain, &effective, &length) != 0) return 0;
  return effective;
}

int bindAny(int fd) {
  sockaddr_in any = toSockaddr({0, 0});
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) return errno;
  return 0;
}

std::optional<std::uint16_t> localPort(int fd) {
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || bound.sin_family != AF_INET)
    return std::nullopt;
  return fromSockaddr(bound).port;
}

bool setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool isNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

void close(int fd) {
  if (fd >= 0) ::close(fd);
}

void sendTo(int fd, ByteView datagram, const Ipv4SocketAddress& to) {
  sockaddr_in target = toSockaddr(to);
  (void)::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target),
                 sizeof(target));
}

void sendTo(int fd, ByteView head, ByteView payload, const Ipv4SocketAddress& to) {
  sockaddr_in target = toSockaddr(to);
  iovec parts[2] = {{const_cast<std::uint8_t*>(head.data()), head.size()},
                    {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
  msghdr message{};
  message.msg_name = &target;
  message.msg_namelen = sizeof(target);
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  (void)::sendmsg(fd, &message, MSG_NOSIGNAL);
}

ReceiveResult receiveFrom(int fd, MutableByteView buffer) {
  sockaddr_in source{};
  socklen_t length = sizeof(source);
  ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&source), &length);
  if (got < 0) {
    bool empty = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    return {std::nullopt, empty ? ReceiveError::wouldBlock : ReceiveError::failed};
  }
  Received received;
  received.size = static_cast<std::size_t>(got);
  if (source.sin_family == AF_INET) received.from = fromSockaddr(source);
  return {received, ReceiveError::wouldBlock};
}

}  // namespace varnox::platform::udp
