#include "transport/rudp/RudpSocketReader.hpp"

namespace varnox {

RudpSocketReader::RudpSocketReader() : batch_(batchSize, bufferSize) {}

void RudpSocketReader::readBatch(int fd, const Sink& sink) {
  if (!batch_.receive(fd)) return;
  for (std::size_t i = 0; i < batch_.size(); ++i) {
    platform::UdpReceiveBatch::Datagram datagram = batch_[i];
    if (!sink(datagram.bytes, datagram.from)) return;
  }
}

}  // namespace varnox
