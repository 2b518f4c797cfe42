#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/BlockingTask.hpp"
#include "platform/dispatch/DispatchPool.hpp"
#include "platform/http/HttpClient.hpp"
#include "platform/http/TlsTrust.hpp"

namespace varnox::platform {

struct WebSocketRequest {
  // Absolute ws or wss address with its query; ws only to this computer.
  std::string url;
  // Extra headers of the upgrade request.
  HttpHeaders headers;
  // Connecting, the TLS handshake and the upgrade together.
  std::chrono::milliseconds timeout{60'000};
  // After this long without a byte from the server a protocol ping goes out,
  // and when the same time passes again without an answer the socket fails:
  // a server that vanished without closing is noticed.
  std::chrono::milliseconds idleTimeout{60'000};
  // A larger message fails the socket.
  std::size_t maxMessageBytes = 1024 * 1024;
};

struct WebSocketMessage {
  bool text = true;
  std::string data;
};

// One client WebSocket. It starts connecting when made and may be used at
// once: sends and pings wait for the upgrade. Every callback runs on a
// thread of the dispatch pool. Sockets are told apart by identity.
class WebSocketConnection {
 public:
  using Received = std::function<void(Outcome<WebSocketMessage>)>;

  virtual ~WebSocketConnection() = default;

  // The next message, or the HttpError that ended the socket: a failed or
  // refused upgrade, a lost connection, a close by either side. One receive
  // may wait at a time.
  virtual void receive(Received done) = 0;
  // One text message; onFailure runs with the error when it cannot be sent.
  virtual void sendText(std::string text, std::function<void(std::exception_ptr)> onFailure) = 0;
  // A protocol ping frame; onPong(true) when its pong arrives, false when the
  // socket ends first.
  virtual void ping(std::function<void(bool)> onPong) = 0;
  // Closes with the normal-closure code 1000; waiting receives and pings fail.
  virtual void close() = 0;
};

// Opens client WebSockets over Boost.Beast: wss verified against the trust
// and the host name, ws only to this computer. A request that cannot go out
// (a bad or cleartext address) gives a socket that fails at once.
class WebSocketClient {
 public:
  explicit WebSocketClient(const TlsTrust& trust = TlsTrust::system(), DispatchPool& pool = DispatchPool::shared());
  virtual ~WebSocketClient() = default;
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  virtual std::shared_ptr<WebSocketConnection> connect(WebSocketRequest request) const;

 private:
  DispatchPool* pool_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
};

}  // namespace varnox::platform
