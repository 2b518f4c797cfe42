/*
 * Drains a socket batch by batch into a sink, within a fixed budget per pass.
 */
#include "transport/rudp/RudpSocketReader.hpp"

namespace varnox {

RudpSocketReader::RudpSocketReader() : batch_(passLimit, bufferSize) {}

void RudpSocketReader::readPass(int fd, const Sink& sink) {
  for (std::size_t left = passLimit; left > 0; left -= batch_.size()) {
    // After a batch of 5, the next may bring at most 11.
    if (!batch_.receive(fd, left)) return;
    for (std::size_t i = 0; i < batch_.size(); ++i) {
      platform::UdpReceiveBatch::Datagram datagram = batch_[i];
      if (!sink(datagram.bytes, datagram.from)) return;
    }
  }
}

}  // namespace varnox
