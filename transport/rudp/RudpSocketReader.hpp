#pragma once

#include <array>
#include <cstddef>
#include <functional>

#include "platform/base/Bytes.hpp"
#include "platform/net/Ipv4SocketAddress.hpp"

namespace varnox {

// Reads every datagram waiting on a non-blocking socket into one reused
// buffer; a longer datagram is cut to the buffer. An empty datagram does not
// end the pass: with edge-triggered readiness, datagrams queued behind it
// would otherwise wait for the next arrival.
class RudpSocketReader {
 public:
  static constexpr std::size_t bufferSize = 4096;
  // Returns false to end the pass early.
  using Sink = std::function<bool(ByteView datagram, const platform::Ipv4SocketAddress& from)>;

  // Until the socket would block, fails, or the sink says stop.
  void readAvailable(int fd, const Sink& sink);

 private:
  std::array<std::uint8_t, bufferSize> buffer_{};
};

}  // namespace varnox
