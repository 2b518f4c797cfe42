/*
 * Serves HTTP, HTTPS and WebSocket connections to tests from one io_context and one thread. An
 * accepted socket becomes an HttpSession, which reads a request, gives it to the handler with an
 * Exchange, and then writes the reply and reads again, or moves its stream into a SocketSession.
 * Answers and WebSocket sends may come from other threads; they are posted to the server's thread,
 * so session state needs no lock. A mutex guards the stop flag and the lists of connections and
 * timers. Pending operations and exchanges keep their session alive through shared pointers.
 */
#include "tests/support/cloud/web/TestWebServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <deque>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/base/UniqueFd.hpp"
#include "tests/support/NetworkNamespace.hpp"

namespace varnox::testweb {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// A socket belongs to the network namespace of the thread that creates it and stays there, so
// running this function inside a namespace is enough; the server's thread need not enter it.
platform::UniqueFd listeningSocket(const std::string& ip, std::uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw std::runtime_error("test web server: socket");
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // inet_pton gives 1 only for a valid IPv4 literal, so a host name or an IPv6 address such as
  // "::1" ends in the exception, as does a port in use.
  if (::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1 ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd.get(), 64) != 0) {
    throw std::runtime_error("test web server: cannot listen on " + ip + ":" + std::to_string(port));
  }
  return fd;
}

// Anything the server must be able to cut when it stops.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void cut() = 0;
};

}  // namespace

struct TestWebServer::Engine : std::enable_shared_from_this<TestWebServer::Engine> {
  Engine(Options opts, Handler onRequest)
      : options(std::move(opts)), handler(std::move(onRequest)), keepRunning(net::make_work_guard(io)), acceptor(io) {
    if (options.tls) {
      tls.emplace(net::ssl::context::tls_server);
      tls->use_certificate_chain(net::buffer(options.tls->certificatePem));
      tls->use_private_key(net::buffer(options.tls->privateKeyPem), net::ssl::context::pem);
    }
  }

  // Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
  // engine. The socket listens before the thread starts, so a client may connect as soon as this
  // returns and waits in the backlog until it is accepted.
  std::uint16_t start() {
    platform::UniqueFd fd =
        test::runInNetworkNamespace(options.netns, [&] { return listeningSocket(options.listenIp, options.port); });
    acceptor.assign(tcp::v4(), fd.release());
    // Asked back from the socket because port 0 lets the kernel choose: 0 may become 40213 here,
    // while 8080 stays 8080.
    std::uint16_t bound = acceptor.local_endpoint().port();
    thread = std::thread([this] { io.run(); });
    net::post(io, [self = shared_from_this()] { self->acceptNext(); });
    return bound;
  }

  // The first call sets the flag, posts the clean-up and joins; a later call returns at once.
  // Since it joins the server's thread, it must be called from another one.
  void stop() {
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
      stopped = true;
    }
    // Runs on the server's thread, where the sockets are used. Capturing the bare pointer is
    // enough because stop() joins before it returns. Closing makes pending operations complete
    // with an error, which releases their hold on the sessions.
    net::post(io, [this] {
      boost::system::error_code ignored;
      acceptor.close(ignored);
      std::vector<std::weak_ptr<Connection>> open;
      std::vector<std::weak_ptr<net::steady_timer>> delays;
      {
        std::lock_guard lock(mutex);
        open = std::move(live);
        delays = std::move(timers);
      }
      for (auto& entry : open)
        if (auto connection = entry.lock()) connection->cut();
      for (auto& entry : delays)
        if (auto timer = entry.lock()) timer->cancel();
    });
    // Without the guard, run() returns once no handler or operation is left, so work posted before
    // the stop still completes before the join.
    keepRunning.reset();
    if (thread.joinable()) thread.join();
  }

  // False once stopped: nothing new starts then.
  bool track(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex);
    if (stopped) return false;
    std::erase_if(live, [](const std::weak_ptr<Connection>& entry) { return entry.expired(); });
    live.push_back(connection);
    return true;
  }

  // Posts unless stopped, so that nothing waits in a context no thread runs any more.
  bool post(std::function<void()> work) {
    // The lock covers both the check and the post, so accepted work is queued ahead of the
    // clean-up in stop(). net::post does not run the work inside the call, so the work cannot meet
    // the held lock.
    std::lock_guard lock(mutex);
    if (stopped) return false;
    net::post(io, std::move(work));
    return true;
  }

  void after(std::chrono::milliseconds delay, std::function<void()> work) {
    auto timer = std::make_shared<net::steady_timer>(io, delay);
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
      std::erase_if(timers, [](const std::weak_ptr<net::steady_timer>& entry) { return entry.expired(); });
      timers.push_back(timer);
    }
    // The wait holds its own timer, as the list has just a weak reference. A cancelled wait
    // arrives with an error, and its work is dropped without running.
    timer->async_wait([timer, work = std::move(work)](const boost::system::error_code& error) {
      if (!error) work();
    });
  }

  void acceptNext();

  Options options;
  Handler handler;
  net::io_context io;
  // Keeps run() from returning while no accept or connection is pending.
  net::executor_work_guard<net::io_context::executor_type> keepRunning;
  std::optional<net::ssl::context> tls;
  tcp::acceptor acceptor;
  std::thread thread;
  // Guards stopped, live and timers.
  std::mutex mutex;
  bool stopped = false;
  std::vector<std::weak_ptr<Connection>> live;
  std::vector<std::weak_ptr<net::steady_timer>> timers;
};

namespace {

using Engine = TestWebServer::Engine;

// One upgraded connection, over a plain or a TLS stream. The handler hears opened() once, then
// received() per text message, and closed() once when a read fails; a failed handshake tells it
// nothing.
template <typename Stream>
class SocketSession final : public Connection,
                            public WebSocketPeer,
                            public std::enable_shared_from_this<SocketSession<Stream>> {
 public:
  SocketSession(Stream stream, std::shared_ptr<Engine> engine, std::shared_ptr<WebSocketHandler> handler)
      : engine_(std::move(engine)), ws_(std::move(stream)), handler_(std::move(handler)) {}

  void accept(const Request& request) {
    if (!engine_->track(this->shared_from_this())) return;
    // No idle timer: the server must be able to stop at once, and a test that
    // wants a silent socket makes one itself.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(engine_->options.maxBodyBytes);
    ws_.async_accept(request, [self = this->shared_from_this()](const boost::system::error_code& error) {
      if (error) return;
      self->open_ = true;
      self->handler_->opened(self);
      self->read();
    });
  }

  void sendText(std::string text) override { enqueue(std::move(text), true); }
  void sendBinary(std::string bytes) override { enqueue(std::move(bytes), false); }
  void drop() override {
    engine_->post([self = this->shared_from_this()] { self->cut(); });
  }
  // Closes the TCP socket beneath WebSocket and TLS, so the peer gets neither a close frame nor a
  // TLS shutdown. The pending read then fails, and that is what reports closed() to the handler.
  void cut() override {
    boost::system::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t) {
      if (error) {
        if (self->open_) {
          self->open_ = false;
          self->handler_->closed(self);
        }
        return;
      }
      // Binary messages are read and thrown away. Consuming the buffer lets the next message start
      // empty; otherwise its text would begin with this one's.
      if (self->ws_.got_text()) self->handler_->received(self, beast::buffers_to_string(self->buffer_.data()));
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void enqueue(std::string data, bool text) {
    engine_->post([self = this->shared_from_this(), data = std::move(data), text]() mutable {
      self->outbound_.emplace_back(std::move(data), text);
      self->pump();
    });
  }

  // Beast allows one write at a time on a stream. With a, b and c queued, a is written while b and
  // c wait, and each successful completion starts the next. The front entry is popped after its
  // write because the buffer points into it; a deque keeps it in place when more are appended.
  void pump() {
    if (writing_ || outbound_.empty()) return;
    writing_ = true;
    ws_.text(outbound_.front().second);
    ws_.async_write(net::buffer(outbound_.front().first),
                    [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t) {
                      self->outbound_.pop_front();
                      self->writing_ = false;
                      if (!error) self->pump();
                    });
  }

  // Declared first, so that the context outlives the socket bound to it.
  std::shared_ptr<Engine> engine_;
  websocket::stream<Stream> ws_;
  std::shared_ptr<WebSocketHandler> handler_;
  beast::flat_buffer buffer_;
  std::deque<std::pair<std::string, bool>> outbound_;
  bool writing_ = false;
  bool open_ = false;
};

template <typename Stream>
class HttpSession final : public Connection, public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Stream stream, std::shared_ptr<Engine> engine) : engine_(std::move(engine)), stream_(std::move(stream)) {}

  void run() {
    if (!engine_->track(this->shared_from_this())) return;
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
      stream_.async_handshake(net::ssl::stream_base::server,
                              [self = this->shared_from_this()](const boost::system::error_code& error) {
                                if (!error) self->read();
                              });
    } else {
      read();
    }
  }

  void cut() override {
    if (upgraded_) return;
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  // What the exchange asks for, on the server's thread.
  void respond(WebReply reply) {
    if (upgraded_) return;
    auto response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status),
                                                                        request_.version());
    response->set(http::field::content_type, reply.contentType);
    // set() replaces a field of the same name, so a Content-Type among the headers overrides
    // reply.contentType, and of two equal names the last one wins.
    for (const auto& [name, value] : reply.headers) response->set(name, value);
    response->body() = std::move(reply.body);
    response->keep_alive(request_.keep_alive());
    response->prepare_payload();
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(60));
    http::async_write(stream_, *response,
                      [self = this->shared_from_this(), response](const boost::system::error_code& error, std::size_t) {
                        if (error) return;
                        if (response->keep_alive()) return self->read();
                        boost::system::error_code ignored;
                        beast::get_lowest_layer(self->stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
                      });
  }

  void upgrade(std::shared_ptr<WebSocketHandler> handler) {
    if (upgraded_ || !websocket::is_upgrade(request_)) return;
    // Set before the move, so that cut() and respond() leave the emptied stream alone; the
    // SocketSession is tracked by itself from here on.
    upgraded_ = true;
    auto socket = std::make_shared<SocketSession<Stream>>(std::move(stream_), engine_, std::move(handler));
    socket->accept(request_);
  }

  const std::shared_ptr<Engine>& engine() const { return engine_; }

 private:
  void read();

  // Declared first, so that the context outlives the socket bound to it.
  std::shared_ptr<Engine> engine_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Request request_;
  bool upgraded_ = false;
};

// Holds the session while the handler decides, perhaps long after the request. When the last
// reference goes unanswered, the session goes too and its socket closes.
template <typename Stream>
class Exchange final : public WebExchange {
 public:
  explicit Exchange(std::shared_ptr<HttpSession<Stream>> session) : session_(std::move(session)) {}

  void reply(WebReply reply) override {
    if (answered()) return;
    session_->engine()->post(
        [session = session_, reply = std::move(reply)]() mutable { session->respond(std::move(reply)); });
  }

  void accept(std::shared_ptr<WebSocketHandler> handler) override {
    if (answered()) return;
    session_->engine()->post(
        [session = session_, handler = std::move(handler)]() mutable { session->upgrade(std::move(handler)); });
  }

 private:
  bool answered() {
    std::lock_guard lock(mutex_);
    // Sets the flag and returns its old value, so the first caller gets false and goes on; after a
    // reply(), an accept() gets true and does nothing.
    return std::exchange(answered_, true);
  }

  std::shared_ptr<HttpSession<Stream>> session_;
  std::mutex mutex_;
  bool answered_ = false;
};

template <typename Stream>
void HttpSession<Stream>::read() {
  parser_.emplace();
  // A larger body fails the read, and the connection closes without the request reaching the
  // handler.
  parser_->body_limit(engine_->options.maxBodyBytes);
  beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(60));
  http::async_read(stream_, buffer_, *parser_,
                   [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t) {
                     if (error) return;
                     // The handler may take any time to answer, and a WebSocket stream brings
                     // timeouts of its own.
                     beast::get_lowest_layer(self->stream_).expires_never();
                     self->request_ = self->parser_->release();
                     WebRequest request;
                     request.method = std::string(self->request_.method_string());
                     request.target = std::string(self->request_.target());
                     auto authorization = self->request_.find(http::field::authorization);
                     if (authorization != self->request_.end())
                       request.authorization = std::string(authorization->value());
                     auto contentType = self->request_.find(http::field::content_type);
                     if (contentType != self->request_.end()) request.contentType = std::string(contentType->value());
                     request.body = self->request_.body();
                     request.upgrade = websocket::is_upgrade(self->request_);
                     // Runs on the server's thread, so a handler that blocks holds up all
                     // connections.
                     self->engine_->handler(std::move(request), std::make_shared<Exchange<Stream>>(self));
                   });
}

}  // namespace

void TestWebServer::Engine::acceptNext() {
  acceptor.async_accept(io, [self = shared_from_this()](const boost::system::error_code& error, tcp::socket socket) {
    // Closing the acceptor in stop() lands here and ends the chain of accepts.
    if (error) return;
    if (self->tls) {
      auto session =
          std::make_shared<HttpSession<TlsStream>>(TlsStream(beast::tcp_stream(std::move(socket)), *self->tls), self);
      session->run();
    } else {
      auto session = std::make_shared<HttpSession<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), self);
      session->run();
    }
    self->acceptNext();
  });
}

TestWebServer::TestWebServer(Options options, Handler handler)
    : engine_(std::make_shared<Engine>(std::move(options), std::move(handler))) {
  port_ = engine_->start();
}

TestWebServer::~TestWebServer() { stop(); }

void TestWebServer::after(std::chrono::milliseconds delay, std::function<void()> work) {
  engine_->after(delay, std::move(work));
}

void TestWebServer::stop() { engine_->stop(); }

}  // namespace varnox::testweb
