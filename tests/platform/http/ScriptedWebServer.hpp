/*
 * Answers the requests of a TestWebServer from tables that the test fills in by path. The server
 * passes each request to answer, which counts it and then looks through the held paths, the
 * WebSocket paths and the replies, in that order, and gives 404 if none fits. The test thread and
 * the server's callbacks share the tables, the counters and the last peer under one mutex. A path
 * has to be scripted before the client asks for it, because a request that comes earlier is
 * answered from the tables as they stand.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cloud/web/TestCertificateAuthority.hpp"
#include "tests/support/cloud/web/TestWebServer.hpp"

namespace varnox::platform {

// A web server whose answers the test writes path by path: a reply, no
// reply at all, or a WebSocket that opens for one bearer token.
class ScriptedWebServer {
 public:
  // Plain, or over TLS with a certificate of `authority` for `hosts`.
  explicit ScriptedWebServer(const testweb::TestCertificateAuthority* authority = nullptr,
                             std::vector<std::string> hosts = {"127.0.0.1", "localhost"})
      : tls_(authority != nullptr),
        server_(options(authority, hosts),
                [this](testweb::WebRequest request, std::shared_ptr<testweb::WebExchange> exchange) {
                  answer(std::move(request), std::move(exchange));
                }) {}

  ~ScriptedWebServer() {
    // The server is stopped before the lock is taken: answer and the socket handler need the same
    // mutex, so a stop that waited for them while holding it would never return.
    server_.stop();
    std::lock_guard lock(mutex_);
    held_.clear();
  }

  std::string url(const std::string& path, bool webSocket = false) const {
    std::string scheme = webSocket ? (tls_ ? "wss" : "ws") : (tls_ ? "https" : "http");
    return scheme + "://127.0.0.1:" + std::to_string(server_.port()) + path;
  }
  std::uint16_t port() const { return server_.port(); }

  void reply(const std::string& path, testweb::WebReply reply) {
    std::lock_guard lock(mutex_);
    // A later reply for the same path replaces the earlier one.
    replies_[path] = std::move(reply);
  }
  // Requests of the path get no answer.
  void hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    holds_.push_back(path);
  }
  // A WebSocket at the path for requests that carry "Bearer <token>"; 401 for the others.
  void webSocket(const std::string& path, const std::string& token) {
    std::lock_guard lock(mutex_);
    sockets_[path] = token;
  }

  int requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto entry = counts_.find(path);
    return entry == counts_.end() ? 0 : entry->second;
  }
  int totalRequests() const {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [path, count] : counts_) total += count;
    return total;
  }
  int held() const {
    std::lock_guard lock(mutex_);
    // Exchanges leave held_ only in the destructor, so those whose client has long given up still
    // count.
    return static_cast<int>(held_.size());
  }
  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // The last socket that opened; waits for one.
  std::shared_ptr<testweb::WebSocketPeer> peer() const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls with the lock taken just for each look and released before the sleep, so that opened
    // can store the peer meanwhile. After 10 s without one the result is null. A peer stays stored
    // after its socket closes, so a later call may return a closed one at once.
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        if (peer_) return peer_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
  }

 private:
  class Handler final : public testweb::WebSocketHandler {
   public:
    explicit Handler(ScriptedWebServer& server) : server_(server) {}
    void opened(const std::shared_ptr<testweb::WebSocketPeer>& peer) override {
      std::lock_guard lock(server_.mutex_);
      server_.peer_ = peer;
    }
    void received(const std::shared_ptr<testweb::WebSocketPeer>&, const std::string& text) override {
      std::lock_guard lock(server_.mutex_);
      server_.received_.push_back(text);
    }
    void closed(const std::shared_ptr<testweb::WebSocketPeer>&) override {}

   private:
    ScriptedWebServer& server_;
  };

  // Static because it runs while server_ is being initialised, when the object is not yet
  // complete; it works from its arguments alone.
  static testweb::TestWebServer::Options options(const testweb::TestCertificateAuthority* authority,
                                                 const std::vector<std::string>& hosts) {
    testweb::TestWebServer::Options options;
    if (authority != nullptr) {
      testweb::TestCertificateAuthority::Issued issued = authority->issueServerCertificate(hosts);
      options.tls = testweb::TestWebServer::Certificate{issued.certificatePem, issued.privateKeyPem};
    }
    return options;
  }

  void answer(testweb::WebRequest request, std::shared_ptr<testweb::WebExchange> exchange) {
    // The query plays no part in the lookup: "/v1/ws?device_id=a" is counted and answered as
    // "/v1/ws". Without a '?' find returns npos and substr keeps the whole target.
    std::string path = request.target.substr(0, request.target.find('?'));
    // Held until the return, across accept and reply too. The methods of Handler lock the same
    // non-recursive mutex, so they must not be called from within accept.
    std::lock_guard lock(mutex_);
    ++counts_[path];
    // Storing the exchange without replying keeps the client waiting. Since this comes first, a
    // hold wins over a reply scripted for the same path.
    if (std::find(holds_.begin(), holds_.end(), path) != holds_.end()) return held_.push_back(std::move(exchange));
    // A request without an upgrade passes on to the replies, so a socket path can also have an
    // ordinary answer.
    if (auto socket = sockets_.find(path); socket != sockets_.end() && request.upgrade) {
      if (request.authorization == "Bearer " + socket->second) {
        return exchange->accept(std::make_shared<Handler>(*this));
      }
      return exchange->reply({401, R"({"error":{"message":"Invalid access token."}})"});
    }
    auto reply = replies_.find(path);
    exchange->reply(reply != replies_.end() ? reply->second : testweb::WebReply{404, "{}"});
  }

  bool tls_;
  mutable std::mutex mutex_;
  std::map<std::string, testweb::WebReply> replies_;
  std::vector<std::string> holds_;
  std::map<std::string, std::string> sockets_;
  std::map<std::string, int> counts_;
  std::vector<std::shared_ptr<testweb::WebExchange>> held_;
  std::vector<std::string> received_;
  std::shared_ptr<testweb::WebSocketPeer> peer_;
  // Declared last because its handler uses the members above: they have to exist before the first
  // request and outlive the server.
  testweb::TestWebServer server_;
};

}  // namespace varnox::platform
