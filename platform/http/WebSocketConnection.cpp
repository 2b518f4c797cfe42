/*
 * Runs client WebSockets over Boost.Beast, each on its own strand of the dispatch pool. connect
 * checks the request and returns either a connection that has begun dialing or an object whose
 * operations fail. The public calls of a live connection post to the strand, so its state needs no
 * lock. Outgoing items queue until the upgrade is done and are then written one by one, while
 * incoming messages go to the waiting receive or into an inbox. Whatever ends the socket passes
 * through end, which records the first reason and answers what still waits.
 */
#include "platform/http/WebSocketConnection.hpp"

#include <deque>
#include <map>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/base/Check.hpp"
#include "platform/http/BeastDial.hpp"
#include "platform/http/HeaderText.hpp"

namespace varnox::platform {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using Strand = net::strand<net::io_context::executor_type>;

// More unread messages than a reader that keeps up could ever leave.
constexpr std::size_t maxUnreadMessages = 4096;

// Beast reports its own handshake and idle timeouts as beast::error::timeout. What matches no
// case, a close by the server included, counts as a lost connection.
HttpError::Code socketFailure(const boost::system::error_code& error) {
  if (error == beast::error::timeout) return HttpError::Code::timedOut;
  if (error == websocket::error::message_too_big || error == websocket::error::buffer_overflow)
    return HttpError::Code::replyTooLarge;
  // The upgrade's reply is read into a buffer of fixed size.
  if (error == beast::http::error::buffer_overflow || error == beast::http::error::header_limit ||
      error == beast::http::error::body_limit)
    return HttpError::Code::replyTooLarge;
  return HttpError::Code::connectionLost;
}

std::exception_ptr errorOf(HttpError::Code code) { return std::make_exception_ptr(HttpError(code)); }

// Answers through the strand rather than inside the call, so a caller sees the same timing as with
// a live connection: the callback is never run by receive, sendText or ping itself.
class ImmediateFailure final : public WebSocketConnection {
 public:
  ImmediateFailure(Strand strand, HttpError::Code code) : strand_(strand), error_(errorOf(code)) {}

  void receive(Received done) override {
    net::post(strand_, [done = std::move(done), error = error_] { done(Outcome<WebSocketMessage>::failure(error)); });
  }
  void sendText(std::string, std::function<void(std::exception_ptr)> onFailure) override {
    net::post(strand_, [onFailure = std::move(onFailure), error = error_] { onFailure(error); });
  }
  void ping(std::function<void(bool)> onPong) override {
    net::post(strand_, [onPong = std::move(onPong)] { onPong(false); });
  }
  void close() override {}

 private:
  Strand strand_;
  std::exception_ptr error_;
};

// Each pending operation's handler holds a shared pointer to the connection. While the socket is
// open a read is always pending, so dropping the caller's pointer does not end it; close does.
template <typename NextLayer>
class BasicConnection final : public WebSocketConnection,
                              public std::enable_shared_from_this<BasicConnection<NextLayer>> {
 public:
  BasicConnection(Strand strand, const std::shared_ptr<net::ssl::context>& tls, ServiceUrl url,
                  WebSocketRequest request)
      : strand_(strand),
        ws_(makeStream(strand, tls)),
        tls_(tls),
        resolver_(strand),
        deadline_(strand),
        url_(std::move(url)),
        request_(std::move(request)) {}

  // Separate from the constructor because shared_from_this needs an owning shared_ptr, which
  // exists only after make_shared returns.
  void start() {
    net::post(strand_, [self = this->shared_from_this()] { self->begin(); });
  }

  void receive(Received done) override {
    net::post(strand_, [self = this->shared_from_this(), done = std::move(done)]() mutable {
      VARNOX_CHECK(!self->pendingReceive_);
      // The inbox comes before the end error, so messages that arrived before a failure are still
      // handed out. With three unread messages on a lost connection, three receives succeed and
      // the fourth fails.
      if (!self->inbox_.empty()) {
        WebSocketMessage message = std::move(self->inbox_.front());
        self->inbox_.pop_front();
        return done(Outcome<WebSocketMessage>::success(std::move(message)));
      }
      if (self->phase_ == Phase::ended) return done(Outcome<WebSocketMessage>::failure(self->endedWith_));
      self->pendingReceive_ = std::move(done);
    });
  }

  void sendText(std::string text, std::function<void(std::exception_ptr)> onFailure) override {
    net::post(strand_,
              [self = this->shared_from_this(), text = std::move(text), onFailure = std::move(onFailure)]() mutable {
                if (self->phase_ == Phase::ended) return onFailure(self->endedWith_);
                // The close frame is already queued or being written, and no text may follow it.
                if (self->phase_ == Phase::closing) return onFailure(errorOf(HttpError::Code::cancelled));
                self->outbound_.push_back(Outbound{Outbound::Kind::text, std::move(text), std::move(onFailure), {}});
                self->pump();
              });
  }

  void ping(std::function<void(bool)> onPong) override {
    net::post(strand_, [self = this->shared_from_this(), onPong = std::move(onPong)]() mutable {
      if (self->phase_ == Phase::ended || self->phase_ == Phase::closing) return onPong(false);
      self->outbound_.push_back(Outbound{Outbound::Kind::ping, {}, {}, std::move(onPong)});
      self->pump();
    });
  }

  void close() override {
    net::post(strand_, [self = this->shared_from_this()] {
      switch (self->phase_) {
        case Phase::connecting:
          // Without a finished upgrade there is no WebSocket to send a close frame on, so the
          // socket is simply torn down.
          return self->end(HttpError::Code::cancelled);
        case Phase::open:
          self->phase_ = Phase::closing;
          // Queued items fail first, which makes the close frame the next thing written. An item
          // already in flight is left to finish.
          self->failQueued(errorOf(HttpError::Code::cancelled));
          self->outbound_.push_back(Outbound{Outbound::Kind::close, {}, {}, {}});
          return self->pump();
        case Phase::closing:
        case Phase::ended:
          return;
      }
    });
  }

 private:
  enum class Phase { connecting, open, closing, ended };

  struct Outbound {
    enum class Kind { text, ping, close };
    Kind kind;
    std::string text;
    std::function<void(std::exception_ptr)> onFailure;
    std::function<void(bool)> onPong;
  };

  static websocket::stream<NextLayer> makeStream(Strand strand, const std::shared_ptr<net::ssl::context>& tls) {
    if constexpr (beastdial::isTls<NextLayer>) {
      return websocket::stream<NextLayer>(strand, *tls);
    } else {
      return websocket::stream<NextLayer>(strand);
    }
  }

  void begin() {
    if (phase_ != Phase::connecting) return;
    // One deadline spans dialing and upgrade, although both also receive the full timeout. With
    // the default of 60 seconds, a dial that takes 50 leaves 10 for the upgrade.
    deadline_.expires_after(request_.timeout);
    deadline_.async_wait([self = this->shared_from_this()](const boost::system::error_code& error) {
      // A timer that expired just before cancel still completes without an error, so the phase
      // decides whether it counts.
      if (!error && self->phase_ == Phase::connecting) self->end(HttpError::Code::timedOut);
    });
    beastdial::dial(ws_.next_layer(), resolver_, url_, request_.timeout,
                    [self = this->shared_from_this()](std::optional<HttpError::Code> failure) {
                      if (self->phase_ != Phase::connecting) return;
                      if (failure) return self->end(*failure);
                      self->upgrade();
                    });
  }

  void upgrade() {
    // The WebSocket stream keeps its own timeouts from here on; the TCP stream's timer would
    // otherwise interfere with them.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = request_.timeout;
    timeouts.idle_timeout = request_.idleTimeout;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(request_.maxMessageBytes);
    ws_.set_option(websocket::stream_base::decorator([headers = request_.headers](websocket::request_type& upgrade) {
      upgrade.set(beast::http::field::user_agent, "Varnox");
      // set replaces a field of the same name, so a User-Agent in the request's headers wins over
      // the one above.
      for (const auto& [name, value] : headers) upgrade.set(name, value);
    }));
    ws_.async_handshake(upgradeReply_, url_.hostHeader(), url_.target,
                        [self = this->shared_from_this()](const boost::system::error_code& error) {
                          if (self->phase_ != Phase::connecting) return;
                          // The server replied, but not with a switch to WebSocket; other errors
                          // mean that the exchange itself failed.
                          if (error == websocket::error::upgrade_declined) {
                            return self->end(HttpError::Code::upgradeRefused);
                          }
                          if (error) return self->end(socketFailure(error));
                          self->opened();
                        });
  }

  void opened() {
    phase_ = Phase::open;
    deadline_.cancel();
    // The stream stores this callback and the connection owns the stream, so a shared pointer here
    // would form a cycle and keep both alive forever.
    std::weak_ptr<BasicConnection> weak = this->weak_from_this();
    ws_.control_callback([weak](websocket::frame_type kind, beast::string_view payload) {
      auto self = weak.lock();
      if (!self || kind != websocket::frame_type::pong) return;
      auto waiting = self->awaitingPong_.find(std::string(payload));
      // Pongs that match no waiting ping, such as answers to Beast's own keep-alive pings, are
      // ignored.
      if (waiting == self->awaitingPong_.end()) return;
      std::function<void(bool)> onPong = std::move(waiting->second);
      self->awaitingPong_.erase(waiting);
      onPong(true);
    });
    // Beast runs the control callback only from within a read, so pongs are noticed because this
    // read loop keeps going. The pump then releases what was queued while connecting.
    read();
    pump();
  }

  void read() {
    ws_.async_read(readBuffer_, [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t) {
      if (self->phase_ == Phase::ended) return;
      if (error) {
        return self->end(self->phase_ == Phase::closing ? HttpError::Code::cancelled : socketFailure(error));
      }
      WebSocketMessage message{self->ws_.got_text(), beast::buffers_to_string(self->readBuffer_.data())};
      // async_read appends to the buffer. Without this, a message "b" after "a" would be delivered
      // as "ab".
      self->readBuffer_.consume(self->readBuffer_.size());
      self->deliver(std::move(message));
      // deliver may have ended the connection over a full inbox.
      if (self->phase_ != Phase::ended) self->read();
    });
  }

  void deliver(WebSocketMessage message) {
    if (pendingReceive_) {
      // Moved out and cleared before the call, so the slot is already free for another receive
      // when the callback runs.
      Received done = std::move(pendingReceive_);
      pendingReceive_ = nullptr;
      return done(Outcome<WebSocketMessage>::success(std::move(message)));
    }
    // A message that finds 4096 unread ones ends the socket and is dropped; those 4096 can still
    // be received.
    if (inbox_.size() >= maxUnreadMessages) return end(HttpError::Code::replyTooLarge);
    inbox_.push_back(std::move(message));
  }

  // Writes, pings and the close go out one at a time, in the order asked for.
  void pump() {
    // While connecting, the queue only fills. Closing still has to pass, or the close frame would
    // never go out. If two texts and a ping are queued before the upgrade, opened starts the first
    // and wrote starts each of the others.
    if (writing_ || outbound_.empty() || (phase_ != Phase::open && phase_ != Phase::closing)) return;
    writing_ = true;
    inFlight_ = std::move(outbound_.front());
    outbound_.pop_front();
    auto self = this->shared_from_this();
    switch (inFlight_->kind) {
      case Outbound::Kind::text:
        ws_.text(true);
        ws_.async_write(net::buffer(inFlight_->text), [self](const boost::system::error_code& error, std::size_t) {
          // Taken out first because wrote clears inFlight_ and may refill it. The callback gets
          // endedWith_ rather than this error: if the connection had already ended, the first
          // reason stands.
          Outbound sent = std::move(*self->inFlight_);
          if (error) self->end(socketFailure(error));
          self->wrote();
          if (error) sent.onFailure(self->endedWith_);
        });
        return;
      case Outbound::Kind::ping: {
        // The counter makes each payload unique (vx0, vx1 and so on), so a pong finds its own
        // ping. The callback is registered before the write, so that end answers it with false if
        // the write fails.
        std::string payload = "vx" + std::to_string(nextPing_++);
        awaitingPong_.emplace(payload, std::move(inFlight_->onPong));
        ws_.async_ping(websocket::ping_data(payload), [self](const boost::system::error_code& error) {
          if (error) self->end(socketFailure(error));
          self->wrote();
        });
        return;
      }
      case Outbound::Kind::close:
        ws_.async_close(websocket::close_code::normal, [self](const boost::system::error_code&) {
          // The result of the closing handshake makes no difference: the socket ends as cancelled
          // either way. The pump inside wrote then finds the phase ended and does nothing.
          self->end(HttpError::Code::cancelled);
          self->wrote();
        });
        return;
    }
  }

  void wrote() {
    writing_ = false;
    inFlight_.reset();
    pump();
  }

  void failQueued(const std::exception_ptr& error) {
    // The callbacks run over a local copy, with the member queue already empty. A text item
    // carries onFailure, a ping onPong and a close neither, hence the two tests.
    std::deque<Outbound> queued = std::move(outbound_);
    outbound_.clear();
    for (Outbound& item : queued) {
      if (item.onFailure) item.onFailure(error);
      if (item.onPong) item.onPong(false);
    }
  }

  // Only the first call counts. Closing the socket makes pending operations complete with errors
  // later, and these must not replace the real reason. The phase and the error are set before any
  // callback runs. Unread messages stay in the inbox, and a text in flight is reported by its own
  // write handler.
  void end(HttpError::Code code) {
    if (phase_ == Phase::ended) return;
    phase_ = Phase::ended;
    endedWith_ = errorOf(code);
    deadline_.cancel();
    resolver_.cancel();
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    failQueued(endedWith_);
    std::map<std::string, std::function<void(bool)>> waiting = std::move(awaitingPong_);
    awaitingPong_.clear();
    for (auto& [payload, onPong] : waiting) onPong(false);
    if (pendingReceive_) {
      Received done = std::move(pendingReceive_);
      pendingReceive_ = nullptr;
      done(Outcome<WebSocketMessage>::failure(endedWith_));
    }
  }

  Strand strand_;
  websocket::stream<NextLayer> ws_;
  std::shared_ptr<net::ssl::context> tls_;
  beastdial::tcp::resolver resolver_;
  net::steady_timer deadline_;
  ServiceUrl url_;
  WebSocketRequest request_;
  websocket::response_type upgradeReply_;
  beast::flat_buffer readBuffer_;
  Phase phase_ = Phase::connecting;
  std::deque<Outbound> outbound_;
  // Owns the text being written. The write refers to this memory without copying it, so it must
  // stay in place until the handler runs.
  std::optional<Outbound> inFlight_;
  bool writing_ = false;
  std::deque<WebSocketMessage> inbox_;
  Received pendingReceive_;
  std::map<std::string, std::function<void(bool)>> awaitingPong_;
  std::uint64_t nextPing_ = 0;
  std::exception_ptr endedWith_;
};

}  // namespace

// The context is null when the trust cannot be loaded. That surfaces only when connect is given a
// wss address; ws to this computer still works. The pool is held by pointer and must outlive the
// client.
WebSocketClient::WebSocketClient(const TlsTrust& trust, DispatchPool& pool)
    : pool_(&pool), tls_(makeClientTlsContext(trust)) {}

// The first failed check decides the error: an https address gives invalidAddress, and ws to
// another machine gives cleartextRefused, whatever its headers hold. Nothing is dialed until all
// checks pass.
std::shared_ptr<WebSocketConnection> WebSocketClient::connect(WebSocketRequest request) const {
  Strand strand = net::make_strand(pool_->context());
  std::optional<ServiceUrl> url = ServiceUrl::parse(request.url);
  if (!url || !url->webSocket()) return std::make_shared<ImmediateFailure>(strand, HttpError::Code::invalidAddress);
  if (!url->encrypted() && !isLoopbackHost(url->host)) {
    return std::make_shared<ImmediateFailure>(strand, HttpError::Code::cleartextRefused);
  }
  if (url->encrypted() && !tls_)
    return std::make_shared<ImmediateFailure>(strand, HttpError::Code::secureChannelFailed);
  for (const auto& [name, value] : request.headers) {
    if (!isHeaderName(name) || !isHeaderValue(value)) {
      return std::make_shared<ImmediateFailure>(strand, HttpError::Code::invalidRequest);
    }
  }
  if (url->encrypted()) {
    auto connection =
        std::make_shared<BasicConnection<beastdial::TlsStream>>(strand, tls_, std::move(*url), std::move(request));
    connection->start();
    return connection;
  }
  auto connection =
      std::make_shared<BasicConnection<beastdial::PlainStream>>(strand, tls_, std::move(*url), std::move(request));
  connection->start();
  return connection;
}

}  // namespace varnox::platform
