#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/net/UdpSocket.hpp"
#include "transport/VarnoxPosixUdp.hpp"

namespace varnox::test {

// A bound socket, closed at the end of the test whatever happens. Held for
// the whole test, its port is one that nobody else on the machine can take:
// a port that is only reserved and released could be reused by another test
// running at the same time.
struct LoopbackSocket {
  VarnoxPosixUdp::BoundSocket bound = VarnoxPosixUdp::bindEphemeral();

  int fd() const { return bound.fd.get(); }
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
    while (auto received = platform::udp::receiveFrom(fd(), buffer))
      out.push_back({Bytes(buffer.begin(), buffer.begin() + static_cast<long>(received->size)), received->from});
    return out;
  }
};

}  // namespace varnox::test
