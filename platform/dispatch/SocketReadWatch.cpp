#include "platform/dispatch/SocketReadWatch.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <boost/asio/generic/raw_protocol.hpp>

namespace varnox::platform {
namespace {

boost::asio::generic::raw_protocol protocolOf(int fd) {
  int family = AF_UNSPEC;
  int protocol = 0;
  socklen_t length = sizeof(family);
  ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &length);
  length = sizeof(protocol);
  ::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length);
  return {family, protocol};
}

}  // namespace

// Readiness is learned from a one-byte peek receive rather than a bare wait:
// Asio tries a receive at once and otherwise queues it under the descriptor's
// lock, so a datagram that arrives between the handler's last read and the
// next arming still wakes the watch. A bare wait would miss that edge.
struct SocketReadWatch::State : std::enable_shared_from_this<State> {
  State(const DispatchQueue& queue, int descriptor, Ownership owned, std::function<void()> onReadable)
      : strand(queue.executor()), socket(strand), ownership(owned), handler(std::move(onReadable)) {
    boost::system::error_code error;
    socket.assign(protocolOf(descriptor), descriptor, error);
    fd = error ? -1 : descriptor;
    if (error && ownership == Ownership::closeOnCancel) ::close(descriptor);
  }

  void arm() {
    socket.async_receive(
        boost::asio::buffer(&peekByte, 1), boost::asio::socket_base::message_peek,
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t) { self->ready(error); });
  }

  void ready(const boost::system::error_code& error) {
    if (isCancelled.load() || error == boost::asio::error::operation_aborted ||
        error == boost::asio::error::bad_descriptor)
      return;
    // Any other error (a queued ICMP error, say) is also read by the handler,
    // which clears it.
    inHandler = true;
    handler();
    inHandler = false;
    if (isCancelled.load()) {
      handler = nullptr;  // cancelled from inside the handler: released only now that it has returned
      return;
    }
    arm();
  }

  void shutDown() {
    boost::system::error_code ignored;
    if (fd >= 0) {
      if (ownership == Ownership::closeOnCancel) {
        socket.close(ignored);
      } else {
        socket.release(ignored);
      }
      fd = -1;
    }
    if (!inHandler) handler = nullptr;
  }

  DispatchQueue::Executor strand;
  boost::asio::generic::raw_protocol::socket socket;
  Ownership ownership;
  std::function<void()> handler;
  int fd = -1;
  bool inHandler = false;
  std::uint8_t peekByte = 0;
  std::atomic<bool> isCancelled{false};
};

SocketReadWatch::SocketReadWatch(const DispatchQueue& queue, int fd, Ownership ownership,
                                 std::function<void()> onReadable)
    : state_(std::make_shared<State>(queue, fd, ownership, std::move(onReadable))) {
  boost::asio::post(state_->strand, [state = state_] {
    if (!state->isCancelled.load() && state->fd >= 0) state->arm();
  });
}

SocketReadWatch::~SocketReadWatch() { cancel(); }

void SocketReadWatch::cancel() {
  if (state_->isCancelled.exchange(true)) return;
  if (state_->strand.running_in_this_thread()) {
    state_->shutDown();
  } else {
    boost::asio::post(state_->strand, [state = state_] { state->shutDown(); });
  }
}

}  // namespace varnox::platform
