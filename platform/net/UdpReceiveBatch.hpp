#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/Bytes.hpp"
#include "platform/base/SysResult.hpp"
#include "platform/net/Ipv4SocketAddress.hpp"

namespace varnox::platform {

// Receives up to `capacity` datagrams in one system call (recvmmsg) into
// buffers of its own, made once and reused by every call, so a receive loop
// reads a bounded batch per pass without allocating. A datagram longer than
// `datagramBytes` is cut to it; an empty one is a datagram of size 0.
class UdpReceiveBatch {
 public:
  struct Datagram {
    ByteView bytes;  // valid until the next receive
    Ipv4SocketAddress from;
    // The local address it was sent to, in host byte order, when the batch
    // records destinations and the socket has IP_PKTINFO on; else 0.
    std::uint32_t to = 0;
    // Longer than the buffer: `bytes` holds its start only.
    bool truncated = false;
  };

  // Whether each datagram's local destination address is read too, for a
  // server that answers from the address it was reached at.
  enum class Destinations { ignored, recorded };

  UdpReceiveBatch(std::size_t capacity, std::size_t datagramBytes, Destinations destinations = Destinations::ignored);
  UdpReceiveBatch(const UdpReceiveBatch&) = delete;
  UdpReceiveBatch& operator=(const UdpReceiveBatch&) = delete;

  // Reads what is waiting on a non-blocking socket, at most `capacity`
  // datagrams (or `most`, when fewer), and gives how many (at least 1).
  // Nothing waiting fails with EAGAIN (see udp::wouldBlock). A datagram the
  // call does not reach stays queued on the socket for the next one.
  SysResult<std::size_t> receive(int fd);
  SysResult<std::size_t> receive(int fd, std::size_t most);

  std::size_t capacity() const { return headers_.size(); }
  // The datagrams of the last successful receive, in arrival order.
  std::size_t size() const { return size_; }
  Datagram operator[](std::size_t index) const;

 private:
  std::size_t datagramBytes_;
  std::vector<std::uint8_t> storage_;
  std::vector<iovec> parts_;
  std::vector<sockaddr_in> sources_;
  // Room for one IP_PKTINFO message per datagram.
  struct alignas(cmsghdr) Control {
    std::uint8_t bytes[CMSG_SPACE(sizeof(in_pktinfo))];
  };
  std::vector<Control> controls_;
  std::vector<mmsghdr> headers_;
  std::size_t size_ = 0;
};

}  // namespace varnox::platform
