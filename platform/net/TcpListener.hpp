#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>

#include <boost/asio/any_io_executor.hpp>

#include "platform/base/SysResult.hpp"
#include "platform/base/UniqueFd.hpp"
#include "platform/net/TcpOptions.hpp"

namespace varnox::platform {

// Accepts TCP connections on one port of every local address, IPv6 and IPv4
// alike where the system has IPv6, IPv4 alone otherwise. The port may be
// taken again at once after a listener closed (connections in TIME_WAIT do
// not block it), but never while another socket listens on it: a second
// instance fails to open.
class TcpListener {
 public:
  using Executor = boost::asio::any_io_executor;
  // An accepted socket, non-blocking, with the listener's options set; the
  // receiver adopts it (TcpConnection::adopt) on the executor it wants.
  using AcceptHandler = std::function<void(UniqueFd accepted)>;
  using FailureHandler = std::function<void(std::error_code)>;

  // Binds and listens on `port` (0: a free port the system picks), so a
  // listener that opens is ready. Accepted sockets go to `onAccepted`, on
  // `executor`. A failure that ends accepting goes to `onFailure`, once, and
  // closes the listening socket; running out of descriptors only pauses
  // accepting for a moment.
  static SysResult<std::unique_ptr<TcpListener>> open(Executor executor, std::uint16_t port, TcpOptions acceptedOptions,
                                                      AcceptHandler onAccepted, FailureHandler onFailure);

  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener();

  std::uint16_t port() const { return port_; }

  // Stops accepting and closes the listening socket. Called on the executor,
  // no handler runs afterwards; from another thread, none runs once the
  // cancel has reached the executor. Idempotent; the destructor cancels.
  void cancel();

 private:
  struct Impl;
  TcpListener(std::shared_ptr<Impl> impl, std::uint16_t port) : impl_(std::move(impl)), port_(port) {}
  std::shared_ptr<Impl> impl_;
  std::uint16_t port_;
};

}  // namespace varnox::platform
