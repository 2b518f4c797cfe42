// The plain control frames of pairing and the handshake, before any key exists.
#include <algorithm>
#include <array>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/codec/JsonText.hpp"
#include "core/crypto/VarnoxCryptoError.hpp"
#include "core/session/ControlFrame.hpp"
#include "viewer/client/LockedFlag.hpp"
#include "viewer/client/VarnoxClient.hpp"
#include "viewer/client/VarnoxClientError.hpp"

namespace varnox {
namespace {

using platform::Outcome;

// Stands in for a port of 0 in openTcp; any other port is used as the caller gave it.
constexpr std::uint16_t defaultControlPort = 48110;

template <typename T>
Outcome<T> failure(std::exception_ptr error) {
  return Outcome<T>::failure(std::move(error));
}

// An argument that is already an exception_ptr picks the overload above, the more specialised of
// the two. An error handed on from an earlier Outcome therefore keeps its own type instead of
// being wrapped a second time.
template <typename T, typename E>
Outcome<T> failure(E error) {
  return Outcome<T>::failure(std::make_exception_ptr(std::move(error)));
}

// One waiting operation that its time-out and its completion race to finish;
// both run on the connection's queue, and the flag decides.
struct Waiting {
  explicit Waiting(const platform::DispatchQueue::Executor& executor) : timer(executor) {}
  // Whichever handler claims the flag first reports the result; the other returns without calling
  // back.
  LockedFlag flag;
  // The wait's handler holds the Waiting that owns this timer, so the timer lives until that
  // handler has run or been cancelled.
  boost::asio::steady_timer timer;
};

// The state of one exact read, carried from receive to receive. Only the handlers in flight keep
// it alive.
struct ExactRead {
  // Weak, so that the read by itself does not keep the connection alive; receiveMore locks it anew
  // for each receive.
  std::weak_ptr<platform::TcpConnection> connection;
  platform::DispatchQueue::Executor executor;
  std::size_t count;
  // Set once for the whole read, not renewed when bytes arrive.
  std::chrono::steady_clock::time_point deadline;
  // The least time one receive is given, even past the deadline. With a 5 s time-out and a 1 s
  // minimum, a receive started at 4.9 s may wait until 5.9 s.
  VarnoxClient::Duration minimumReceive;
  Bytes buffer;
  std::function<void(Outcome<Bytes>)> done;
};

void receiveMore(const std::shared_ptr<ExactRead>& read);

void readExactOn(const VarnoxClient::TcpHandle& connection, const platform::DispatchQueue::Executor& executor,
                 std::size_t count, VarnoxClient::Duration timeout, VarnoxClient::Duration minimumReceive,
                 std::function<void(Outcome<Bytes>)> done);

}  // namespace

// The connection arrives as a unique_ptr and is turned into a shared handle, because the reads and
// writes below watch it through weak pointers.
platform::TcpConnection::ConnectAttempt VarnoxClient::openTcp(const std::string& host, std::uint16_t port,
                                                              const platform::DispatchQueue& queue, Duration timeout,
                                                              std::function<void(Outcome<TcpHandle>)> done) {
  return platform::TcpConnection::connect(
      queue.executor(), host, port == 0 ? defaultControlPort : port, timeout, platform::TcpOptions::outgoingControl(),
      [done = std::move(done)](platform::SysResult<std::unique_ptr<platform::TcpConnection>> result) {
        if (!result) return done(failure<TcpHandle>(tcpFailure(result.error())));
        done(Outcome<TcpHandle>::success(TcpHandle(std::move(result).value())));
      });
}

// Encodes the object as one control frame and sends it. The send and the timer share one Waiting,
// so done hears from only one of them.
void VarnoxClient::writePlainJson(const TcpHandle& connection, const platform::DispatchQueue& queue,
                                  const nlohmann::json& dict, Duration timeout,
                                  std::function<void(Outcome<std::monostate>)> done) {
  std::optional<std::string> text = dumpJsonText(dict);
  if (!text) {
    // Posted rather than called, so that done runs on the queue and not inside this call.
    boost::asio::post(queue.executor(), [done = std::move(done)] { done(failure<std::monostate>(JsonTextError())); });
    return;
  }
  auto waiting = std::make_shared<Waiting>(queue.executor());
  // Both handlers need the same callback; sharing it avoids copying done and whatever it captured.
  auto finish = std::make_shared<std::function<void(Outcome<std::monostate>)>>(std::move(done));
  // The timer is armed before the send starts, so the completion has a running timer to cancel.
  waiting->timer.expires_after(timeout);
  waiting->timer.async_wait(
      [waiting, finish, weak = std::weak_ptr(connection)](const boost::system::error_code& error) {
        // A cancelled wait arrives here with an error and must not count as a time-out. A wait
        // that expired just before the cancel arrives without one, and then only the claim stops
        // it.
        if (error || !waiting->flag.claim()) return;
        // The flag is already claimed, so a send completion that follows the cancel finds it taken
        // and reports nothing.
        if (auto open = weak.lock()) open->cancel();
        (*finish)(failure<std::monostate>(VarnoxClientError::handshakeWriteTimedOut()));
      });
  connection->send(ControlFrame::encode(asBytes(*text)), [waiting, finish](std::error_code error) {
    if (!waiting->flag.claim()) return;
    waiting->timer.cancel();
    (*finish)(error ? failure<std::monostate>(tcpFailure(error)) : Outcome<std::monostate>::success({}));
  });
}

namespace {

// Makes one receive and, while bytes are still missing, calls itself from the completion, so one
// receive is outstanding at a time.
void receiveMore(const std::shared_ptr<ExactRead>& read) {
  VarnoxClient::TcpHandle connection = read->connection.lock();
  if (!connection) {
    boost::asio::post(read->executor,
                      [read] { read->done(failure<Bytes>(NetworkError(platform::sysError(ECANCELED)))); });
    return;
  }
  // Each receive gets what is left of the deadline, but never less than the minimum.
  auto left = std::max<VarnoxClient::Duration>(read->deadline - std::chrono::steady_clock::now(), read->minimumReceive);
  // Each receive needs a fresh flag and timer: a claimed flag would silence the next receive, and
  // a late time-out of the previous one must find its own flag taken.
  auto waiting = std::make_shared<Waiting>(read->executor);
  waiting->timer.expires_after(left);
  waiting->timer.async_wait([waiting, read](const boost::system::error_code& error) {
    if (error || !waiting->flag.claim()) return;
    if (auto open = read->connection.lock()) open->cancel();
    read->done(failure<Bytes>(VarnoxClientError::handshakeReadTimedOut()));
  });
  // Asks only for what is missing: with 10 bytes wanted and 4 held, for 6. Bytes beyond the count
  // stay on the connection for the next read, which is how the body survives the reading of its
  // header.
  connection->receiveSome(read->count - read->buffer.size(),
                          [waiting, read](Bytes data, bool endOfStream, std::error_code error) {
                            if (!waiting->flag.claim()) return;
                            waiting->timer.cancel();
                            if (error) return read->done(failure<Bytes>(tcpFailure(error)));
                            if (endOfStream)
                              return read->done(failure<Bytes>(VarnoxClientError::connectionClosedByHost()));
                            append(read->buffer, data);
                            // Equality is enough, since no receive asks for more than the
                            // remainder. The buffer is moved out here, so the read must not
                            // continue afterwards.
                            if (read->buffer.size() == read->count)
                              return read->done(Outcome<Bytes>::success(std::move(read->buffer)));
                            receiveMore(read);
                          });
}

void readExactOn(const VarnoxClient::TcpHandle& connection, const platform::DispatchQueue::Executor& executor,
                 std::size_t count, VarnoxClient::Duration timeout, VarnoxClient::Duration minimumReceive,
                 std::function<void(Outcome<Bytes>)> done) {
  // Nothing to wait for: the empty result is posted without a timer or a receive.
  if (count == 0) {
    boost::asio::post(executor, [done = std::move(done)] { done(Outcome<Bytes>::success({})); });
    return;
  }
  // The deadline is monotonic: a step of the wall clock neither ends nor stretches the read.
  auto read =
      std::make_shared<ExactRead>(ExactRead{connection, executor, count, std::chrono::steady_clock::now() + timeout,
                                            minimumReceive, Bytes{}, std::move(done)});
  read->buffer.reserve(count);
  receiveMore(read);
}

}  // namespace

void VarnoxClient::readExact(const TcpHandle& connection, const platform::DispatchQueue& queue, std::size_t count,
                             Duration timeout, Duration minimumReceive, std::function<void(Outcome<Bytes>)> done) {
  readExactOn(connection, queue.executor(), count, timeout, minimumReceive, std::move(done));
}

// Two exact reads in a row, first the fixed header and then the body whose length it gives. The
// caller gets a JSON object or an error.
void VarnoxClient::readPlainJson(const TcpHandle& connection, const platform::DispatchQueue& queue, Duration timeout,
                                 Duration minimumReceive, std::function<void(Outcome<nlohmann::json>)> done) {
  // The callback holds the connection itself, so it is still there when the body read starts, and
  // a copy of the executor, so it needs no reference to the queue. It is mutable so that done can
  // be moved on into the second read.
  readExactOn(connection, queue.executor(), ControlFrame::headerLen, timeout, minimumReceive,
              [connection, executor = queue.executor(), timeout, minimumReceive,
               done = std::move(done)](Outcome<Bytes> header) mutable {
                if (!header.ok()) return done(failure<nlohmann::json>(header.error()));
                // The copy fits because a successful exact read yields exactly headerLen bytes.
                std::array<std::uint8_t, ControlFrame::headerLen> bytes{};
                std::copy(header.get().begin(), header.get().end(), bytes.begin());
                // A refused length ends the read here, before readExactOn reserves a buffer of
                // that size.
                std::optional<std::size_t> length = ControlFrame::bodyLength(bytes, ControlFrame::maxPlainBody);
                if (!length) return done(failure<nlohmann::json>(VarnoxCryptoError::invalidLength()));
                // The body has a full time-out of its own.
                readExactOn(connection, executor, *length, timeout, minimumReceive,
                            [done = std::move(done)](Outcome<Bytes> body) {
                              if (!body.ok()) return done(failure<nlohmann::json>(body.error()));
                              const Bytes& text = body.get();
                              std::optional<nlohmann::json> value = parseJsonText(
                                  std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
                              if (!value) return done(failure<nlohmann::json>(JsonTextError()));
                              // Valid JSON of another kind, such as 42 or [], fails too, so
                              // callers can look up keys without checking the kind.
                              if (!value->is_object())
                                return done(failure<nlohmann::json>(VarnoxCryptoError::invalidLength()));
                              done(Outcome<nlohmann::json>::success(std::move(*value)));
                            });
              });
}

}  // namespace varnox
