#include "platform/dispatch/SocketReadWatch.hpp"

#include <sys/socket.h>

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
// next arming still wakes the watch. A bare wait would miss that edge. When
// data is still waiting, the peek completes at once and its completion joins
// the back of the queue, behind the work queued during the call.
struct SocketReadWatch::State : std::enable_shared_from_this<State> {
  State(const DispatchQueue& queue, int descriptor, bool ownsSocket, std::function<void()> onReadable)
      : strand(queue.executor()), socket(strand), owned(ownsSocket), handler(std::move(onReadable)) {
    boost::system::error_code error;
    socket.assign(protocolOf(descriptor), descriptor, error);
    assigned = !error;
  }

  ~State() {
    // Asio's socket would close what it holds; a borrowed one is let go instead.
    boost::system::error_code ignored;
    if (!owned && socket.is_open()) socket.release(ignored);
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
    if (socket.is_open()) {
      if (owned) {
        socket.close(ignored);
      } else {
        socket.release(ignored);
      }
    }
    if (!inHandler) handler = nullptr;
  }

  DispatchQueue::Executor strand;
  boost::asio::generic::raw_protocol::socket socket;
  bool owned;
  bool assigned = false;
  std::function<void()> handler;
  bool inHandler = false;
  std::uint8_t peekByte = 0;
  std::atomic<bool> isCancelled{false};
};

SocketReadWatch::SocketReadWatch(const DispatchQueue& queue, UniqueFd socket, std::function<void()> onReadable)
    : SocketReadWatch(queue, socket.get(), true, std::move(onReadable)) {
  // From here on Asio's socket holds the descriptor and closes it; one it
  // could not take is closed by `socket` on return.
  if (state_->assigned) (void)socket.release();
}

SocketReadWatch::SocketReadWatch(const DispatchQueue& queue, int socket, std::function<void()> onReadable)
    : SocketReadWatch(queue, socket, false, std::move(onReadable)) {}

SocketReadWatch::SocketReadWatch(const DispatchQueue& queue, int socket, bool owned, std::function<void()> onReadable)
    : state_(std::make_shared<State>(queue, socket, owned, std::move(onReadable))) {
  boost::asio::post(state_->strand, [state = state_] {
    if (!state->isCancelled.load() && state->assigned) state->arm();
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
