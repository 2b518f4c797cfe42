#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include <boost/asio/any_io_executor.hpp>

#include "platform/base/Bytes.hpp"
#include "platform/base/SysResult.hpp"
#include "platform/base/UniqueFd.hpp"
#include "platform/net/TcpError.hpp"
#include "platform/net/TcpOptions.hpp"

namespace varnox::platform {

// One TCP stream whose completions all run on one executor (a strand: the
// queue of the connection's owner). Every operation may be called from any
// thread; it is carried out on the executor, and its completion runs there
// later, never inside the call. Failures come as std::error_code in the
// convention of TcpError.hpp: ECANCELED once the connection was cancelled or
// closed, the errno of the system otherwise.
class TcpConnection {
 public:
  using Executor = boost::asio::any_io_executor;
  using Duration = std::chrono::steady_clock::duration;
  using ConnectCompletion = std::function<void(SysResult<std::unique_ptr<TcpConnection>>)>;
  using SendCompletion = std::function<void(std::error_code)>;
  // One receive: data (1 byte or more) with no error; or no data and
  // `endOfStream` when the peer finished sending; or no data and an error.
  using ReceiveCompletion = std::function<void(Bytes data, bool endOfStream, std::error_code error)>;
  using ReadCompletion = std::function<void(SysResult<Bytes>)>;

  // A connection attempt under way. Cancelling it, or destroying the handle,
  // ends it with ECANCELED unless it has already finished.
  class ConnectAttempt {
   public:
    ConnectAttempt() = default;
    ConnectAttempt(ConnectAttempt&&) noexcept = default;
    ConnectAttempt& operator=(ConnectAttempt&& other) noexcept;
    ~ConnectAttempt();

    void cancel();

   private:
    friend class TcpConnection;
    struct Connector;
    explicit ConnectAttempt(std::weak_ptr<Connector> connector) : connector_(std::move(connector)) {}
    std::weak_ptr<Connector> connector_;
  };

  // Resolves `host` (a name or a literal address) and connects to the first
  // of its addresses that answers. A refusal or a missing route does not end
  // the attempt: it is tried again about every 250 ms until it connects,
  // fails otherwise, or `timeout` has passed (TcpError::connectTimedOut). The
  // completion runs exactly once, on `executor`, with a connection whose
  // completions run there too.
  [[nodiscard]] static ConnectAttempt connect(Executor executor, std::string host, std::uint16_t port, Duration timeout,
                                              TcpOptions options, ConnectCompletion completion);

  // Takes over a connected socket (one a TcpListener accepted), its options
  // as they were set.
  static SysResult<std::unique_ptr<TcpConnection>> adopt(Executor executor, UniqueFd connected);

  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  // Cancels, unless a graceful close is under way: that one still finishes,
  // within its bound.
  ~TcpConnection();

  // Queues `bytes` to go out whole, after everything sent before, with no
  // other send's bytes inside them. The completion (optional) runs once they
  // were handed to the system, or with the error that stopped them.
  void send(Bytes bytes, SendCompletion completion = {});
  // Bytes handed to send and not yet handed to the system: for a sender that
  // waits while the peer reads slowly. Any thread.
  std::size_t pendingWriteBytes() const;

  // One receive of 1 to `maxBytes` bytes. Only one receive may be pending at
  // a time (readExact counts as one).
  void receiveSome(std::size_t maxBytes, ReceiveCompletion completion);
  // Exactly `count` bytes, gathered over as many receives as it takes, or the
  // error that stopped them (TcpError::endOfStream when the peer finished
  // first). Nothing past `count` is consumed.
  void readExact(std::size_t count, ReadCompletion completion);

  // Closes at once. Pending and later operations complete with ECANCELED.
  // Idempotent.
  void cancel();
  // Closes without losing what was queued: later sends and the pending
  // receive complete with ECANCELED, the queued sends go out, then the
  // sending side is shut down and the peer's remaining bytes are read and
  // dropped until it closes too, so that unread input cannot turn the close
  // into a reset that destroys the last message. After `bound` whatever is
  // left is cancelled. `onClosed` (optional) runs once the socket is closed.
  void closeGracefully(Duration bound, std::function<void()> onClosed = {});

 private:
  struct Impl;
  explicit TcpConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace varnox::platform
