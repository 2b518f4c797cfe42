#include "transport/rudp/RudpSocketReader.hpp"

#include "platform/net/UdpSocket.hpp"

namespace varnox {

void RudpSocketReader::readAvailable(int fd, const Sink& sink) {
  for (;;) {
    platform::udp::ReceiveResult result = platform::udp::receiveFrom(fd, buffer_);
    if (!result.datagram) return;
    if (!sink(ByteView(buffer_).first(result.datagram->size), result.datagram->from)) return;
  }
}

}  // namespace varnox
