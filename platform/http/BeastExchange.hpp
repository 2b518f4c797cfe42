#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/dispatch/BlockingTask.hpp"
#include "platform/dispatch/DispatchPool.hpp"
#include "platform/http/BeastDial.hpp"
#include "platform/http/HttpError.hpp"
#include "platform/http/ServiceUrl.hpp"
#include "platform/http/TlsTrust.hpp"

// What every one-shot HTTP exchange over Boost.Beast shares, whatever it does
// with the reply: one connection per request on a strand of the dispatch
// pool, a bound on the whole exchange and on each step, the address rules,
// and a cancel for every exchange still running when its client goes away.
namespace varnox::platform::beastdial {

namespace http = beast::http;
using Strand = net::strand<net::io_context::executor_type>;

// The failure of reading a reply: a time-out, a reply over a limit, bytes
// that are not HTTP, or a connection that ended before the reply did.
HttpError::Code readFailure(const boost::system::error_code& error);
HttpError::Code writeFailure(const boost::system::error_code& error);

// The parser keeps the bytes of a reply's unfinished part in the read buffer
// until that part ends: the head, a chunk's size line with its extensions,
// the trailer. The buffer's bound is theirs, so that a part that never ends
// fails as too large instead of growing for as long as the time-outs allow.
inline constexpr std::size_t readBufferBytes = 64 * 1024;

// Every byte a server may send for a reply whose body may hold `bodyBytes`:
// a head's worth, the body, and as much again for the framing of a chunked
// body (chunk sizes, extensions, trailers), which no body limit counts.
std::uint64_t replyBytesFor(std::uint64_t bodyBytes);

class RunningExchange {
 public:
  virtual ~RunningExchange() = default;
  virtual void cancel() = 0;
};

struct ExchangeTimeouts {
  // From resolving the host to the end of the reply.
  std::chrono::milliseconds total;
  // Each step: resolving, connecting, the handshake, each write and read.
  std::chrono::milliseconds step;
};

// The connection and the bounds of one exchange. `Derived` runs the exchange
// itself from `onConnected`, and ends it exactly once with `finish` or `fail`;
// every step checks `finished()` first, since a time-out or a cancel may have
// ended it while the step was queued.
template <typename Derived, typename Stream, typename Reply>
class Exchange : public RunningExchange, public std::enable_shared_from_this<Derived> {
 public:
  using Completion = std::function<void(Outcome<Reply>)>;

  // The server may send at most `maxReplyBytes` in all.
  Exchange(Strand strand, std::shared_ptr<net::ssl::context> tls, ServiceUrl url, ExchangeTimeouts timeouts,
           std::uint64_t maxReplyBytes, Completion done)
      : strand_(strand),
        stream_(makeStream(strand, tls)),
        tls_(std::move(tls)),
        resolver_(strand),
        deadline_(strand),
        url_(std::move(url)),
        buffer_(readBufferBytes),
        timeouts_(timeouts),
        maxReplyBytes_(maxReplyBytes),
        done_(std::move(done)) {}

  void start() {
    net::post(strand_, [self = this->shared_from_this()] { self->begin(); });
  }

  void cancel() override {
    net::post(strand_, [self = this->shared_from_this()] { self->abort(HttpError::Code::cancelled); });
  }

 protected:
  Stream& stream() { return stream_; }
  beast::flat_buffer& buffer() { return buffer_; }
  bool finished() const { return finished_; }

  // Bounds the next step.
  void armStep() { beast::get_lowest_layer(stream_).expires_after(timeouts_.step); }

  // Counts bytes of the reply that the parser took; once the server has sent
  // more than the exchange allows, fails it and returns false.
  bool took(std::size_t bytes) {
    replyBytes_ += bytes;
    if (replyBytes_ <= maxReplyBytes_) return true;
    fail(HttpError::Code::replyTooLarge);
    return false;
  }

  // Writes the request, then runs `next` on the exchange.
  template <typename Message>
  void writeRequest(Message& message, void (Derived::*next)()) {
    if (finished_) return;
    armStep();
    http::async_write(stream_, message,
                      [self = this->shared_from_this(), next](const boost::system::error_code& error, std::size_t) {
                        if (error) return self->fail(writeFailure(error));
                        ((*self).*next)();
                      });
  }

  void fail(HttpError::Code code) {
    if (finished_) return;
    finish(Outcome<Reply>::failure(std::make_exception_ptr(HttpError(abortReason_.value_or(code)))));
  }

  void finish(Outcome<Reply> outcome) {
    finished_ = true;
    deadline_.cancel();
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
    Completion done = std::move(done_);
    done(std::move(outcome));
  }

 private:
  static Stream makeStream(Strand strand, const std::shared_ptr<net::ssl::context>& tls) {
    if constexpr (isTls<Stream>) {
      return Stream(strand, *tls);
    } else {
      return Stream(strand);
    }
  }

  void begin() {
    if (finished_) return;
    deadline_.expires_after(timeouts_.total);
    deadline_.async_wait([self = this->shared_from_this()](const boost::system::error_code& error) {
      if (!error) self->abort(HttpError::Code::timedOut);
    });
    dial(stream_, resolver_, url_, timeouts_.step,
         [self = this->shared_from_this()](std::optional<HttpError::Code> failure) {
           if (failure) return self->fail(*failure);
           self->connected();
         });
  }

  void connected() {
    if (!finished_) onConnected();
  }

  // A time-out or a cancel that stops whatever step is running.
  void abort(HttpError::Code reason) {
    if (finished_) return;
    abortReason_ = reason;
    resolver_.cancel();
    beast::get_lowest_layer(stream_).cancel();
    fail(reason);
  }

  virtual void onConnected() = 0;

  Strand strand_;
  Stream stream_;
  std::shared_ptr<net::ssl::context> tls_;
  tcp::resolver resolver_;
  net::steady_timer deadline_;
  ServiceUrl url_;
  beast::flat_buffer buffer_;
  ExchangeTimeouts timeouts_;
  std::uint64_t maxReplyBytes_;
  std::uint64_t replyBytes_ = 0;
  Completion done_;
  std::optional<HttpError::Code> abortReason_;
  bool finished_ = false;
};

// Starts exchanges for one client and cancels those still running when the
// client goes away; their completions then run with the cancelled error.
class ExchangeLauncher {
 public:
  ExchangeLauncher(const TlsTrust& trust, DispatchPool& pool);
  ~ExchangeLauncher();
  ExchangeLauncher(const ExchangeLauncher&) = delete;
  ExchangeLauncher& operator=(const ExchangeLauncher&) = delete;

  // Why a parsed address may not be used, if it may not: it must be http or
  // https, cleartext only to this computer, and encrypted only with a TLS
  // context.
  std::optional<HttpError::Code> refusalOf(const std::optional<ServiceUrl>& url) const;

  // Hands `code` to `done` on a strand of the pool, never on the caller's thread.
  template <typename Reply>
  void failSoon(std::function<void(Outcome<Reply>)> done, HttpError::Code code) {
    net::post(net::make_strand(pool_->context()), [done = std::move(done), code] {
      done(Outcome<Reply>::failure(std::make_exception_ptr(HttpError(code))));
    });
  }

  // Starts `Kind<PlainStream>` or `Kind<TlsStream>`, as the address asks,
  // built from the strand, the TLS context, the address and `args`.
  template <template <typename> class Kind, typename... Args>
  void launch(ServiceUrl url, Args&&... args) {
    Strand strand = net::make_strand(pool_->context());
    if (url.encrypted()) {
      track(startOne<Kind<TlsStream>>(strand, tls_, std::move(url), std::forward<Args>(args)...));
    } else {
      track(startOne<Kind<PlainStream>>(strand, nullptr, std::move(url), std::forward<Args>(args)...));
    }
  }

 private:
  template <typename Running, typename... Args>
  static std::shared_ptr<RunningExchange> startOne(Args&&... args) {
    auto exchange = std::make_shared<Running>(std::forward<Args>(args)...);
    exchange->start();
    return exchange;
  }

  void track(const std::shared_ptr<RunningExchange>& exchange);

  DispatchPool* pool_;
  std::shared_ptr<net::ssl::context> tls_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<RunningExchange>> running_;
};

}  // namespace varnox::platform::beastdial
