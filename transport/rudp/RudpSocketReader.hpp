#pragma once

#include <cstddef>
#include <functional>

#include "platform/base/Bytes.hpp"
#include "platform/net/Ipv4SocketAddress.hpp"
#include "platform/net/UdpReceiveBatch.hpp"

namespace varnox {

// Reads the datagrams waiting on a non-blocking socket a bounded batch at a
// time, in one system call, into buffers it reuses; a longer datagram is cut
// to `bufferSize`. A pass reads one batch only, so that work queued behind it
// on the channel's queue runs before the next pass: the socket's watch calls
// again while datagrams are still waiting. An empty datagram is one of the
// batch and does not end it.
class RudpSocketReader {
 public:
  static constexpr std::size_t bufferSize = 4096;
  static constexpr std::size_t batchSize = 16;
  // Returns false to end the pass early.
  using Sink = std::function<bool(ByteView datagram, const platform::Ipv4SocketAddress& from)>;

  RudpSocketReader();

  // One batch, handed to the sink in arrival order; nothing when the socket
  // is empty or the receive fails.
  void readBatch(int fd, const Sink& sink);

 private:
  platform::UdpReceiveBatch batch_;
};

}  // namespace varnox
