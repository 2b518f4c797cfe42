#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/net/UdpSocket.hpp"
#include "transport/VarnoxPosixUdp.hpp"

namespace varnox::test {

// A bound socket closed at the end of the test, whatever happens.
struct LoopbackSocket {
  VarnoxPosixUdp::BoundSocket bound = VarnoxPosixUdp::bindEphemeral();
  ~LoopbackSocket() { platform::udp::close(bound.fd); }

  int fd() const { return bound.fd; }
  std::uint16_t port() const { return bound.localPort; }
  platform::Ipv4SocketAddress address() const { return platform::Ipv4SocketAddress::loopback(port()); }
  std::string text() const { return address().text(); }

  struct Datagram {
    Bytes bytes;
    platform::Ipv4SocketAddress from;
  };
  // Every datagram waiting now.
  std::vector<Datagram> drain() const {
    std::vector<Datagram> out;
    std::array<std::uint8_t, 4096> buffer;
    while (auto received = platform::udp::receiveFrom(fd(), buffer).datagram)
      out.push_back({Bytes(buffer.begin(), buffer.begin() + static_cast<long>(received->size)), received->from});
    return out;
  }
};

}  // namespace varnox::test
