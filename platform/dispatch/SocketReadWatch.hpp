#pragma once

#include <functional>
#include <memory>

#include "platform/base/UniqueFd.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace varnox::platform {

// Calls `onReadable` on a queue whenever a socket has something to read.
// Each call reads a bounded batch and returns; while anything is still
// waiting, the watch calls it again, but only after the work queued on the
// queue in the meantime, so that a flood of datagrams cannot hold that work
// back. Nothing that arrives between a call and the next arming is missed.
// The socket must be non-blocking.
class SocketReadWatch {
 public:
  // Owns the socket: closes it on the queue once cancelled and no call can
  // run any more.
  SocketReadWatch(const DispatchQueue& queue, UniqueFd socket, std::function<void()> onReadable);
  // Borrows the socket, which its owner keeps open until the watch has let it
  // go: cancelled on the queue, or cancelled and then a sync on the queue.
  SocketReadWatch(const DispatchQueue& queue, int socket, std::function<void()> onReadable);
  ~SocketReadWatch();
  SocketReadWatch(const SocketReadWatch&) = delete;
  SocketReadWatch& operator=(const SocketReadWatch&) = delete;

  // Any thread, idempotent. Stops the calls (as DispatchTimer::cancel) and,
  // on the queue once no call can be running any more, closes an owned socket
  // or lets a borrowed one go. The destructor cancels.
  void cancel();

 private:
  SocketReadWatch(const DispatchQueue& queue, int socket, bool owned, std::function<void()> onReadable);

  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace varnox::platform
