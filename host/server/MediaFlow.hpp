#pragma once

#include <functional>
#include <memory>

#include "platform/base/Bytes.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace varnox {

// The datagrams that one remote address sends to the host's media port, and
// the way back to it. A flow that is not started keeps (a bounded number
// of) its datagrams until it is.
class MediaFlow {
 public:
  virtual ~MediaFlow() = default;
  // Delivers the flow's datagrams to `onDatagram` on the queue, in arrival
  // order; once only.
  virtual void start(const platform::DispatchQueue& queue, std::function<void(ByteView)> onDatagram) = 0;
  // One datagram to the flow's address, from the address it sent to; never
  // waits, and a datagram the system cannot take is lost. Any thread.
  virtual void send(ByteView datagram) = 0;
  // The same from a thread that may block: a full send buffer is waited
  // for a few milliseconds once before the datagram is given up.
  virtual void sendWaiting(ByteView datagram) = 0;
  // No datagram is delivered or sent afterwards; the address's next datagram
  // makes a new flow. Any thread, idempotent.
  virtual void cancel() = 0;
};

}  // namespace varnox
