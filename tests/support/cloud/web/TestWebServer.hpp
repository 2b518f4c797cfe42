#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnox::testweb {

// One request as the server read it.
struct WebRequest {
  std::string method;
  // The path and query as sent, still percent-encoded.
  std::string target;
  // The Authorization header's value, when there is one.
  std::optional<std::string> authorization;
  std::optional<std::string> contentType;
  std::string body;
  // A WebSocket upgrade request.
  bool upgrade = false;
};

struct WebReply {
  WebReply() = default;
  WebReply(unsigned replyStatus, std::string replyBody, std::string replyContentType = "application/json")
      : status(replyStatus), body(std::move(replyBody)), contentType(std::move(replyContentType)) {}

  unsigned status = 200;
  std::string body;
  std::string contentType = "application/json";
  // More headers ("Location" of a redirect).
  std::vector<std::pair<std::string, std::string>> headers;
};

// The server's side of one WebSocket. Any thread may call it.
class WebSocketPeer {
 public:
  virtual ~WebSocketPeer() = default;
  virtual void sendText(std::string text) = 0;
  virtual void sendBinary(std::string bytes) = 0;
  // Closes the TCP connection at once, without a close frame.
  virtual void drop() = 0;
};

// What happens on one accepted WebSocket, told on the server's thread.
class WebSocketHandler {
 public:
  virtual ~WebSocketHandler() = default;
  virtual void opened(const std::shared_ptr<WebSocketPeer>& peer) = 0;
  virtual void received(const std::shared_ptr<WebSocketPeer>& peer, const std::string& text) = 0;
  virtual void closed(const std::shared_ptr<WebSocketPeer>& peer) = 0;
};

// The answer to one request: exactly one reply or one accepted upgrade, now
// or later, from any thread. Dropped unanswered, the connection closes.
class WebExchange {
 public:
  virtual ~WebExchange() = default;
  virtual void reply(WebReply reply) = 0;
  virtual void accept(std::shared_ptr<WebSocketHandler> handler) = 0;
};

// An HTTP/1.1 and WebSocket server on one loopback port, plain or over TLS
// with a given certificate, on a thread of its own. The handler decides every
// answer; the server only speaks the protocols. Fixtures build the services
// that tests talk to on it.
class TestWebServer {
 public:
  struct Certificate {
    std::string certificatePem;
    std::string privateKeyPem;
  };
  struct Options {
    std::optional<Certificate> tls;
    std::string listenIp = "127.0.0.1";
    // Inside this network namespace; empty: the test's own.
    std::string netns;
    // 0: a free port.
    std::uint16_t port = 0;
    std::size_t maxBodyBytes = 1024 * 1024;
  };
  using Handler = std::function<void(WebRequest, std::shared_ptr<WebExchange>)>;

  // Listens at once; the handler runs on the server's thread.
  TestWebServer(Options options, Handler handler);
  // Stops, as stop() does.
  ~TestWebServer();
  TestWebServer(const TestWebServer&) = delete;
  TestWebServer& operator=(const TestWebServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Runs the work on the server's thread after the delay, unless the server stops first.
  void after(std::chrono::milliseconds delay, std::function<void()> work);

  // Cuts every connection, cancels every delay and waits for the thread;
  // exchanges still held elsewhere answer nothing from then on. Idempotent.
  void stop();

  struct Engine;

 private:
  std::shared_ptr<Engine> engine_;
  std::uint16_t port_ = 0;
};

}  // namespace varnox::testweb
