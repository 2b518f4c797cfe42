#pragma once

#include <cstddef>
#include <functional>

#include "platform/base/Bytes.hpp"
#include "platform/net/Ipv4SocketAddress.hpp"
#include "platform/net/UdpReceiveBatch.hpp"

namespace varnox {

// Reads the datagrams waiting on a non-blocking socket in passes of at most
// `passLimit` datagrams, taken a batch per system call into buffers it
// reuses; a longer datagram is cut to `bufferSize`. A pass goes on with what
// arrives while it runs, up to its limit, so that a stream is read without a
// new pass per batch; past the limit it ends, so that work queued behind it on
// the channel's queue runs before the next pass (the socket's watch calls
// again while datagrams are still waiting). An empty datagram counts as one
// and does not end the pass.
class RudpSocketReader {
 public:
  static constexpr std::size_t bufferSize = 4096;
  static constexpr std::size_t passLimit = 16;
  // Returns false to end the pass early.
  using Sink = std::function<bool(ByteView datagram, const platform::Ipv4SocketAddress& from)>;

  RudpSocketReader();

  // One pass, handed to the sink in arrival order; it ends when the socket
  // is empty, a receive fails, the sink says stop or the limit is reached.
  void readPass(int fd, const Sink& sink);

 private:
  platform::UdpReceiveBatch batch_;
};

}  // namespace varnox
