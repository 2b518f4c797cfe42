#include "platform/net/TcpConnection.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <optional>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace varnox::platform {
namespace {

using boost::asio::ip::tcp;

constexpr auto retryInterval = std::chrono::milliseconds(250);
// Sends queued behind each other leave in one gathered write of at most this
// many buffers.
constexpr std::size_t maxBuffersPerWrite = 64;
constexpr std::size_t drainChunk = 4096;
// Receives that find their bytes already there, handled one after another
// on the queue before it turns to its other work.
constexpr std::size_t inlineReceives = 16;

std::error_code cancelled() { return sysError(ECANCELED); }

// The failures after which the system would keep trying: the peer is not
// listening yet, or no route leads to it yet.
bool worthRetrying(const std::error_code& error) {
  switch (error.value()) {
    case ECONNREFUSED:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
    case ETIMEDOUT:
    case EADDRNOTAVAIL:
      return error.category() == std::system_category();
    default:
      return false;
  }
}

// The completion of a read or write that the socket can do at once: asio
// then runs it on the thread that started the operation, right after the
// work item doing so, rather than waking another thread of the pool for it.
template <typename F>
struct Continuation {
  F work;
  template <typename... Args>
  void operator()(Args&&... args) {
    work(std::forward<Args>(args)...);
  }
  friend bool asio_handler_is_continuation(Continuation*) { return true; }
};

template <typename F>
Continuation<F> continuation(F work) {
  return {std::move(work)};
}

// The descriptor stays owned by the UniqueFd; the Asio socket only borrows it
// and must give it back before it is destroyed, which would close it twice.
void closeBorrowed(tcp::socket& socket, UniqueFd& fd) {
  boost::system::error_code ignored;
  if (socket.is_open()) (void)socket.release(ignored);
  fd.reset();
}

}  // namespace

struct TcpConnection::Impl : std::enable_shared_from_this<Impl> {
  enum class State { open, closing, closed };
  struct QueuedSend {
    Bytes bytes;
    SendCompletion completion;
  };

  Impl(Executor executor, UniqueFd descriptor, tcp::socket borrowed)
      : strand(std::move(executor)), fd(std::move(descriptor)), socket(std::move(borrowed)), closeTimer(strand) {}
  // Reached without finish() only when the executor was destroyed with work
  // still queued.
  ~Impl() { closeBorrowed(socket, fd); }

  template <typename F>
  void onStrand(F&& work) {
    boost::asio::dispatch(strand, [self = shared_from_this(), work = std::forward<F>(work)]() mutable { work(*self); });
  }

  template <typename F>
  void later(F&& work) {
    boost::asio::post(strand, std::forward<F>(work));
  }

  void enqueue(Bytes bytes, SendCompletion completion) {
    std::error_code refusal = state != State::open ? cancelled() : writeFailure;
    if (refusal) {
      pendingBytes -= bytes.size();
      if (completion) later([completion = std::move(completion), refusal] { completion(refusal); });
      return;
    }
    queue.push_back({std::move(bytes), std::move(completion)});
    if (inFlight == 0) writeNext();
  }

  // Most sends fit the socket's buffer: written at once, they need no
  // completion from the reactor, which would wake another thread of the
  // pool for nothing but the bookkeeping. Whatever does not fit goes on
  // asynchronously.
  void writeNext() {
    while (!queue.empty()) {
      inFlight = std::min(queue.size(), maxBuffersPerWrite);
      std::array<iovec, maxBuffersPerWrite> parts{};
      std::size_t total = 0;
      for (std::size_t i = 0; i < inFlight; ++i) {
        parts[i] = {queue[i].bytes.data(), queue[i].bytes.size()};
        total += queue[i].bytes.size();
      }
      msghdr message{};
      message.msg_iov = parts.data();
      message.msg_iovlen = inFlight;
      ssize_t sent = 0;
      do {
        sent = ::sendmsg(fd.get(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      } while (sent < 0 && errno == EINTR);
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        retire(sysError(errno), true);
        if (state == State::closing) finish();
        return;
      }
      const std::size_t done = sent < 0 ? 0 : static_cast<std::size_t>(sent);
      if (done < total) {
        writeRest(done);
        return;
      }
      retire({}, true);
    }
    if (state == State::closing) writeFailure ? finish() : shutDownSending();
  }

  // The first `inFlight` sends, less the `skip` bytes of them already written.
  void writeRest(std::size_t skip) {
    std::vector<boost::asio::const_buffer> buffers;
    buffers.reserve(inFlight);
    for (std::size_t i = 0; i < inFlight; ++i) {
      const Bytes& bytes = queue[i].bytes;
      const std::size_t skipped = std::min(skip, bytes.size());
      skip -= skipped;
      if (skipped < bytes.size()) buffers.emplace_back(bytes.data() + skipped, bytes.size() - skipped);
    }
    boost::asio::async_write(
        socket, buffers, continuation([self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
          self->written(fromAsio(error));
        }));
  }

  void written(std::error_code error) {
    if (state == State::closed) return;  // cancel has already reported every queued send
    retire(error, false);
    // A completion may have cancelled, closed or sent again.
    if (state == State::closed || inFlight != 0) return;
    if (!queue.empty()) {
      writeNext();
    } else if (state == State::closing) {
      writeFailure ? finish() : shutDownSending();
    }
  }

  // Reports the `inFlight` sends as done. Inside a call of send their
  // completions are queued, as they must not run within it; after the
  // reactor's completion they run at once, and may send again.
  void retire(std::error_code error, bool queueCompletions) {
    if (queueCompletions) {
      for (std::size_t i = 0; i < inFlight; ++i) {
        QueuedSend send = std::move(queue.front());
        queue.pop_front();
        pendingBytes -= send.bytes.size();
        if (send.completion) later([completion = std::move(send.completion), error] { completion(error); });
      }
      inFlight = 0;
      if (error) {
        writeFailure = error;
        failQueued(error);
      }
      return;
    }
    std::vector<QueuedSend> done;
    done.reserve(inFlight);
    for (std::size_t i = 0; i < inFlight; ++i) {
      pendingBytes -= queue.front().bytes.size();
      done.push_back(std::move(queue.front()));
      queue.pop_front();
    }
    inFlight = 0;
    if (error) {
      writeFailure = error;
      failQueued(error);
    }
    for (QueuedSend& send : done) {
      if (send.completion) send.completion(error);
    }
  }

  void failQueued(std::error_code error) {
    std::deque<QueuedSend> dropped = std::move(queue);
    queue.clear();
    for (QueuedSend& send : dropped) {
      pendingBytes -= send.bytes.size();
      if (send.completion) later([completion = std::move(send.completion), error] { completion(error); });
    }
  }

  void receive(std::size_t maxBytes, ReceiveCompletion completion) {
    VARNOX_CHECK(maxBytes > 0);
    VARNOX_CHECK(!receiveCompletion);
    if (state != State::open) {
      later([completion = std::move(completion)] { completion({}, false, cancelled()); });
      return;
    }
    receiveCompletion = std::move(completion);
    wanted = maxBytes;
    // Asked from inside a receive's completion: the loop there reads next,
    // once that completion has returned.
    if (!delivering) readInto(maxBytes);
  }

  void readInto(std::size_t capacity) {
    readBuffer.resize(capacity);
    reading = true;
    socket.async_read_some(boost::asio::buffer(readBuffer),
                           continuation([self = shared_from_this()](const boost::system::error_code& error,
                                                                    std::size_t size) { self->arrived(error, size); }));
  }

  void arrived(const boost::system::error_code& asioError, std::size_t size) {
    reading = false;
    if (state == State::closed) return;
    if (state == State::closing) {
      // Draining while closing: the bytes are dropped.
      if (asioError) {
        peerFinished = true;
        if (sendingShutDown) finish();
      } else {
        readInto(drainChunk);
      }
      return;
    }
    deliver(asioError == boost::asio::error::eof ? std::error_code(TcpError::endOfStream) : fromAsio(asioError), size);
    // A message usually arrives whole, and the receive its completion asked
    // for next finds its bytes there already: they are read here, without
    // a hand-off to another thread of the pool for each of them. A few at a
    // time, so that a peer that never stops sending cannot hold up the rest
    // of the queue's work.
    for (std::size_t turn = 0; receiveCompletion && state == State::open; ++turn) {
      if (turn == inlineReceives) {
        readInto(wanted);
        return;
      }
      readBuffer.resize(wanted);
      ssize_t got = 0;
      do {
        got = ::recv(fd.get(), readBuffer.data(), readBuffer.size(), MSG_DONTWAIT);
      } while (got < 0 && errno == EINTR);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        readInto(wanted);
        return;
      }
      if (got < 0) {
        deliver(sysError(errno), 0);
      } else {
        deliver(got == 0 ? std::error_code(TcpError::endOfStream) : std::error_code(), static_cast<std::size_t>(got));
      }
    }
  }

  // Hands what one receive got (`size` bytes of the read buffer, the end of
  // the stream, or an error) to its completion.
  void deliver(std::error_code error, std::size_t size) {
    ReceiveCompletion completion = std::exchange(receiveCompletion, {});
    delivering = true;
    if (error == TcpError::endOfStream) {
      completion({}, true, {});
    } else if (error) {
      completion({}, false, error);
    } else {
      Bytes data = std::move(readBuffer);
      data.resize(size);
      completion(std::move(data), false, {});
    }
    delivering = false;
  }

  void readExact(std::shared_ptr<Bytes> gathered, std::size_t count, ReadCompletion completion) {
    receive(count - gathered->size(), [self = shared_from_this(), gathered, count, completion = std::move(completion)](
                                          Bytes data, bool endOfStream, std::error_code error) mutable {
      if (error) return completion(error);
      if (endOfStream) return completion(std::error_code(TcpError::endOfStream));
      append(*gathered, data);
      if (gathered->size() == count) return completion(std::move(*gathered));
      self->readExact(std::move(gathered), count, std::move(completion));
    });
  }

  void beginClose(Duration bound, std::function<void()> onClosed) {
    if (onClosed) closeWaiters.push_back(std::move(onClosed));
    if (state == State::closed) {
      finish();
      return;
    }
    if (state == State::closing) return;
    state = State::closing;
    if (receiveCompletion) {
      later([completion = std::exchange(receiveCompletion, {})] { completion({}, false, cancelled()); });
    }
    closeTimer.expires_after(bound);
    closeTimer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error) self->finish();
    });
    if (!reading) readInto(drainChunk);
    if (inFlight == 0) writeFailure ? finish() : shutDownSending();
  }

  void shutDownSending() {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    sendingShutDown = true;
    if (peerFinished) finish();
  }

  // Closes the socket and reports every operation still open as cancelled.
  void finish() {
    if (state != State::closed) {
      state = State::closed;
      closeTimer.cancel();
      closeBorrowed(socket, fd);
      inFlight = 0;
      failQueued(cancelled());
      if (receiveCompletion) {
        later([completion = std::exchange(receiveCompletion, {})] { completion({}, false, cancelled()); });
      }
    }
    for (auto& waiter : closeWaiters) later(std::move(waiter));
    closeWaiters.clear();
  }

  Executor strand;
  UniqueFd fd;
  tcp::socket socket;
  boost::asio::steady_timer closeTimer;
  State state = State::open;

  std::deque<QueuedSend> queue;  // the first `inFlight` of them are being written
  std::size_t inFlight = 0;
  std::atomic<std::size_t> pendingBytes{0};
  std::error_code writeFailure;

  ReceiveCompletion receiveCompletion;
  std::size_t wanted = 0;
  Bytes readBuffer;
  bool reading = false;
  bool delivering = false;

  bool sendingShutDown = false;
  bool peerFinished = false;
  std::vector<std::function<void()>> closeWaiters;
};

struct TcpConnection::ConnectAttempt::Connector : std::enable_shared_from_this<Connector> {
  Connector(Executor executor, std::string hostName, std::uint16_t portNumber, TcpOptions socketOptions,
            ConnectCompletion done)
      : strand(std::move(executor)),
        host(std::move(hostName)),
        port(portNumber),
        options(socketOptions),
        completion(std::move(done)),
        resolver(strand),
        deadline(strand),
        pause(strand),
        socket(strand) {}
  ~Connector() { closeBorrowed(socket, fd); }

  void start(Duration timeout) {
    deadline.expires_after(timeout);
    deadline.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error) self->finish(std::error_code(TcpError::connectTimedOut));
    });
    resolve();
  }

  void resolve() {
    resolver.async_resolve(
        host, std::to_string(port), tcp::resolver::numeric_service,
        [self = shared_from_this()](const boost::system::error_code& error,
                                    const tcp::resolver::results_type& results) { self->resolved(error, results); });
  }

  void resolved(const boost::system::error_code& error, const tcp::resolver::results_type& results) {
    if (finished) return;
    if (error == boost::asio::error::host_not_found_try_again) {
      retryLater([this] { resolve(); });
      return;
    }
    if (error) {
      finish(fromAsio(error));
      return;
    }
    endpoints.clear();
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    beginRound();
  }

  void beginRound() {
    next = 0;
    sawRetryable = false;
    tryNext();
  }

  void tryNext() {
    if (next == endpoints.size()) {
      if (sawRetryable) {
        retryLater([this] { beginRound(); });
      } else {
        finish(lastError);
      }
      return;
    }
    const tcp::endpoint endpoint = endpoints[next++];
    UniqueFd candidate(::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    std::error_code error = candidate ? applyTcpOptions(candidate.get(), options) : sysError(errno);
    boost::system::error_code assignError;
    if (!error) {
      socket.assign(endpoint.protocol(), candidate.get(), assignError);
      error = fromAsio(assignError);
    }
    if (error) {
      failedEndpoint(error);
      return;
    }
    fd = std::move(candidate);
    socket.async_connect(endpoint, [self = shared_from_this()](const boost::system::error_code& connectError) {
      self->connected(fromAsio(connectError));
    });
  }

  void connected(std::error_code error) {
    if (finished) return;
    if (error) {
      closeBorrowed(socket, fd);
      failedEndpoint(error);
      return;
    }
    finished = true;
    stopTimers();
    auto connection = std::unique_ptr<TcpConnection>(
        new TcpConnection(std::make_shared<TcpConnection::Impl>(strand, std::move(fd), std::move(socket))));
    boost::asio::post(strand, [done = std::move(completion), connection = std::move(connection)]() mutable {
      done(std::move(connection));
    });
  }

  void failedEndpoint(std::error_code error) {
    lastError = error;
    if (worthRetrying(error)) sawRetryable = true;
    tryNext();
  }

  template <typename F>
  void retryLater(F step) {
    pause.expires_after(retryInterval);
    pause.async_wait([self = shared_from_this(), step](const boost::system::error_code& error) {
      if (!error && !self->finished) step();
    });
  }

  void stopTimers() {
    deadline.cancel();
    pause.cancel();
    resolver.cancel();
  }

  void finish(std::error_code error) {
    if (finished) return;
    finished = true;
    stopTimers();
    closeBorrowed(socket, fd);
    boost::asio::post(strand, [done = std::move(completion), error] { done(error); });
  }

  Executor strand;
  std::string host;
  std::uint16_t port;
  TcpOptions options;
  ConnectCompletion completion;
  tcp::resolver resolver;
  boost::asio::steady_timer deadline;
  boost::asio::steady_timer pause;
  UniqueFd fd;
  tcp::socket socket;
  std::vector<tcp::endpoint> endpoints;
  std::size_t next = 0;
  bool sawRetryable = false;
  std::error_code lastError;
  bool finished = false;
};

TcpConnection::ConnectAttempt& TcpConnection::ConnectAttempt::operator=(ConnectAttempt&& other) noexcept {
  if (this != &other) {
    cancel();
    connector_ = std::move(other.connector_);
  }
  return *this;
}

TcpConnection::ConnectAttempt::~ConnectAttempt() { cancel(); }

void TcpConnection::ConnectAttempt::cancel() {
  if (auto connector = connector_.lock()) {
    boost::asio::dispatch(connector->strand, [connector] { connector->finish(cancelled()); });
  }
  connector_.reset();
}

TcpConnection::ConnectAttempt TcpConnection::connect(Executor executor, std::string host, std::uint16_t port,
                                                     Duration timeout, TcpOptions options,
                                                     ConnectCompletion completion) {
  auto connector =
      std::make_shared<ConnectAttempt::Connector>(executor, std::move(host), port, options, std::move(completion));
  boost::asio::dispatch(connector->strand, [connector, timeout] { connector->start(timeout); });
  return ConnectAttempt(connector);
}

SysResult<std::unique_ptr<TcpConnection>> TcpConnection::adopt(Executor executor, UniqueFd connected) {
  sockaddr_storage local{};
  socklen_t length = sizeof(local);
  if (::getsockname(connected.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return sysError(errno);
  tcp::socket socket(executor);
  boost::system::error_code error;
  socket.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), connected.get(), error);
  if (error) return fromAsio(error);
  return std::unique_ptr<TcpConnection>(
      new TcpConnection(std::make_shared<Impl>(std::move(executor), std::move(connected), std::move(socket))));
}

TcpConnection::~TcpConnection() {
  impl_->onStrand([](Impl& impl) {
    if (impl.state == Impl::State::open) impl.finish();
  });
}

void TcpConnection::send(Bytes bytes, SendCompletion completion) {
  impl_->pendingBytes += bytes.size();
  impl_->onStrand([bytes = std::move(bytes), completion = std::move(completion)](Impl& impl) mutable {
    impl.enqueue(std::move(bytes), std::move(completion));
  });
}

std::size_t TcpConnection::pendingWriteBytes() const { return impl_->pendingBytes.load(); }

void TcpConnection::receiveSome(std::size_t maxBytes, ReceiveCompletion completion) {
  impl_->onStrand([maxBytes, completion = std::move(completion)](Impl& impl) mutable {
    impl.receive(maxBytes, std::move(completion));
  });
}

void TcpConnection::readExact(std::size_t count, ReadCompletion completion) {
  impl_->onStrand([count, completion = std::move(completion)](Impl& impl) mutable {
    if (count == 0) {
      impl.later([completion = std::move(completion)] { completion(Bytes{}); });
      return;
    }
    auto gathered = std::make_shared<Bytes>();
    gathered->reserve(count);
    impl.readExact(std::move(gathered), count, std::move(completion));
  });
}

void TcpConnection::cancel() {
  impl_->onStrand([](Impl& impl) { impl.finish(); });
}

void TcpConnection::closeGracefully(Duration bound, std::function<void()> onClosed) {
  impl_->onStrand(
      [bound, onClosed = std::move(onClosed)](Impl& impl) mutable { impl.beginClose(bound, std::move(onClosed)); });
}

}  // namespace varnox::platform
