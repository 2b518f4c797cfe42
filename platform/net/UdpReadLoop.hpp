#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/generic/datagram_protocol.hpp>
#include <boost/asio/post.hpp>

#include "platform/base/SysResult.hpp"
#include "platform/net/UdpReceiveBatch.hpp"
#include "platform/net/UdpSocket.hpp"

namespace varnox::platform {

// The errors a receive reports for one datagram after which a socket reads
// on: a queued ICMP error, a moment without memory, a signal.
inline bool isPassingReceiveError(int error) {
  switch (error) {
    case EINTR:
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

// The receive loop of a non-blocking UDP socket served on a strand: wait
// until a datagram (or a queued error) is there without taking it, then read
// a batch per pass. A full batch may leave more waiting, so the next pass
// comes after the work queued meanwhile; a receive error `Owner` counts as
// passing is read past the same way, and any other ends reading.
//
// `Owner` is held by shared_ptr and supplies `strand` (the executor the loop
// runs on), `fd` (the socket, which the watcher only borrows: the owner lets
// the watcher go with releaseWatcher before it closes it), a static
// `passingError(int)`, and `deliverPass(count)`, which hands on the first
// `count` datagrams of `batch` and says whether reading goes on.
template <typename Owner>
class UdpReadLoop {
 public:
  using Watcher = boost::asio::generic::datagram_protocol::socket;

  UdpReadLoop(const boost::asio::any_io_executor& strand, std::size_t batchSize, std::size_t datagramBytes,
              UdpReceiveBatch::Destinations destinations = UdpReceiveBatch::Destinations::ignored)
      : watcher(strand), batch(batchSize, datagramBytes, destinations) {}

  void releaseWatcher() {
    boost::system::error_code ignored;
    if (watcher.is_open()) (void)watcher.release(ignored);
  }

  void arm() {
    watcher.async_receive(boost::asio::buffer(&peekByte_, 1), boost::asio::socket_base::message_peek,
                          [self = owner().shared_from_this()](const boost::system::error_code& error, std::size_t) {
                            if (self->cancelled.load() || error == boost::asio::error::operation_aborted ||
                                error == boost::asio::error::bad_descriptor)
                              return;
                            self->readPass();
                          });
  }

  void readPass() {
    if (cancelled.load()) return;
    SysResult<std::size_t> got = batch.receive(owner().fd.get());
    if (!got) {
      if (udp::wouldBlock(got.error())) return arm();
      if (Owner::passingError(got.error().value())) readAgainLater();
      return;
    }
    if (!owner().deliverPass(*got)) return;
    if (*got == batch.capacity()) {
      readAgainLater();
    } else {
      arm();
    }
  }

  Watcher watcher;
  // The strand's.
  UdpReceiveBatch batch;
  std::atomic<bool> cancelled{false};

 private:
  Owner& owner() { return static_cast<Owner&>(*this); }

  void readAgainLater() {
    boost::asio::post(owner().strand, [self = owner().shared_from_this()] { self->readPass(); });
  }

  std::uint8_t peekByte_ = 0;
};

}  // namespace varnox::platform
