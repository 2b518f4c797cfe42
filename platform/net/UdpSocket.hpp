#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <system_error>

#include "platform/base/Bytes.hpp"
#include "platform/base/SysResult.hpp"
#include "platform/base/UniqueFd.hpp"
#include "platform/net/Ipv4SocketAddress.hpp"

namespace varnox::platform {

// Thin calls on IPv4 UDP sockets. A new socket comes back owned; every other
// call borrows the descriptor. Nothing here throws: a call with a value gives
// a SysResult, one without gives a std::error_code (empty on success), both
// holding the errno.
namespace udp {

// A new IPv4 datagram socket, closed on exec.
SysResult<UniqueFd> create();

enum class BufferKind { send, receive };
// Asks for the first size the system accepts, strongest first: with the
// privilege to exceed the system limit the size is forced, otherwise Linux
// silently caps it. Gives the size the socket really has afterwards, as the
// kernel reports it.
SysResult<int> setBufferSize(int fd, BufferKind kind, std::initializer_list<int> sizes);

std::error_code bindAny(int fd);
SysResult<std::uint16_t> localPort(int fd);
std::error_code setNonBlocking(int fd);
SysResult<bool> isNonBlocking(int fd);

// One datagram. Never raises SIGPIPE. Callers whose protocol repairs lost
// datagrams ignore the result.
std::error_code sendTo(int fd, ByteView datagram, const Ipv4SocketAddress& to);
// One datagram made of a head and a payload, without copying them together.
std::error_code sendTo(int fd, ByteView head, ByteView payload, const Ipv4SocketAddress& to);

struct Received {
  std::size_t size = 0;  // bytes stored in the buffer; a longer datagram is cut to the buffer
  Ipv4SocketAddress from;
};
// One datagram with its IPv4 source. An empty datagram is a success of size
// 0. Nothing waiting fails with EAGAIN (see wouldBlock); another error, such
// as an ICMP error queued on the socket, is reported once and the next call
// goes on normally.
SysResult<Received> receiveFrom(int fd, MutableByteView buffer);

// True for the error of a receive on a non-blocking socket that found nothing.
bool wouldBlock(std::error_code error);

}  // namespace udp
}  // namespace varnox::platform
