#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/DispatchQueue.hpp"

namespace varnox::platform {

// Calls `onReadable` on a queue whenever a socket has something to read.
// The handler reads until the socket would block; the watch then waits for
// the next arrival without losing one that came in between. The socket must
// be non-blocking.
class SocketReadWatch {
 public:
  enum class Ownership { closeOnCancel, leaveOpen };

  SocketReadWatch(const DispatchQueue& queue, int fd, Ownership ownership, std::function<void()> onReadable);
  ~SocketReadWatch();
  SocketReadWatch(const SocketReadWatch&) = delete;
  SocketReadWatch& operator=(const SocketReadWatch&) = delete;

  // Any thread, idempotent. Stops the calls (as DispatchTimer::cancel) and,
  // with closeOnCancel, closes the socket on the queue once no call can be
  // running any more. The destructor cancels.
  void cancel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace varnox::platform
