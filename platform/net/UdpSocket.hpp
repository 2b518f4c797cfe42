#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "platform/base/Bytes.hpp"
#include "platform/net/Ipv4SocketAddress.hpp"

namespace varnox::platform {

// Thin calls on IPv4 UDP sockets held as plain descriptors. Nothing here
// throws; each failure comes back as errno.
namespace udp {

// A new IPv4 datagram socket; nothing and `error` = errno on failure.
std::optional<int> create(int& error);

enum class BufferKind { send, receive };
// Asks for the first size the system accepts, strongest first: with the
// privilege to exceed the system limit the size is forced, otherwise Linux
// silently caps it. Returns the size the socket really has afterwards (as
// the kernel reports it), or 0 when it cannot be read.
int setBufferSize(int fd, BufferKind kind, std::initializer_list<int> sizes);

// 0 on success, else errno.
int bindAny(int fd);
std::optional<std::uint16_t> localPort(int fd);
bool setNonBlocking(int fd);
bool isNonBlocking(int fd);
void close(int fd);

// One datagram; the result is ignored as the protocol wants (lost datagrams
// are repaired above). Never raises SIGPIPE.
void sendTo(int fd, ByteView datagram, const Ipv4SocketAddress& to);
// One datagram made of a head and a payload, without copying them together.
void sendTo(int fd, ByteView head, ByteView payload, const Ipv4SocketAddress& to);

struct Received {
  std::size_t size = 0;  // bytes stored in the buffer; a longer datagram is cut to the buffer
  Ipv4SocketAddress from;
};
enum class ReceiveError { wouldBlock, failed };
// One datagram with its IPv4 source. An empty datagram is a success of size 0.
// Errors other than "nothing there" (such as an ICMP error queued on the
// socket) come back as `failed`; the next call goes on normally.
struct ReceiveResult {
  std::optional<Received> datagram;
  ReceiveError error = ReceiveError::wouldBlock;
};
ReceiveResult receiveFrom(int fd, MutableByteView buffer);

}  // namespace udp
}  // namespace varnox::platform
