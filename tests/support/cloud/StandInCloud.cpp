#include "tests/support/cloud/StandInCloud.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <deque>
#include <functional>
#include <set>
#include <stdexcept>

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
#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/pct_string_view.hpp>

#include "core/codec/Base64.hpp"
#include "core/codec/JsonText.hpp"
#include "core/codec/LooseJsonReader.hpp"
#include "core/codec/StrictJsonReader.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "platform/base/UniqueFd.hpp"
#include "tests/support/NetworkNamespace.hpp"

namespace varnox::testcloud {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;

constexpr std::string_view webSocketPath = "/v1/ws";
constexpr std::size_t maxRequestBytes = 1024 * 1024;

struct Reply {
  unsigned status = 200;
  std::string body;
};

Reply jsonReply(const nlohmann::json& value, unsigned status = 200) { return {status, value.dump()}; }
Reply errorReply(unsigned status, const std::string& message) {
  return jsonReply({{"error", {{"message", message}}}}, status);
}
Reply okReply() { return jsonReply({{"ok", true}}); }

bool routeMatches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*') return path.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == path;
}

std::int64_t unixMillisNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::string> bearerOf(const Request& request) {
  auto field = request.find(http::field::authorization);
  if (field == request.end()) return std::nullopt;
  std::string_view value(field->value().data(), field->value().size());
  constexpr std::string_view prefix = "Bearer ";
  if (!value.starts_with(prefix)) return std::string();
  return std::string(value.substr(prefix.size()));
}

std::optional<std::string> queryValue(const std::string& query, std::string_view key) {
  auto params = boost::urls::parse_query(query);
  if (!params) return std::nullopt;
  for (auto param : *params) {
    if (param.key.decode() == key && param.has_value) return param.value.decode();
  }
  return std::nullopt;
}

// One percent-encoded path segment, decoded; nothing when it holds another
// segment or a bad escape.
std::optional<std::string> decodedSegment(std::string_view segment) {
  if (segment.empty() || segment.find('/') != std::string_view::npos) return std::nullopt;
  auto checked = boost::urls::make_pct_string_view(segment);
  if (!checked) return std::nullopt;
  return checked->decode();
}

platform::UniqueFd listeningSocket(const std::string& ip, std::uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw std::runtime_error("stand-in cloud: socket");
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1 ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd.get(), 64) != 0) {
    throw std::runtime_error("stand-in cloud: cannot listen on " + ip + ":" + std::to_string(port));
  }
  return fd;
}

// A connection the server can cut when it stops, so that nothing it holds
// outlives the server.
class Connection {
 public:
  virtual ~Connection() = default;
  // Closes the TCP connection at once, without a close frame or a reply.
  virtual void drop() = 0;
};

// A signalling socket as the hub sees it; its fields other than `ready` are
// fixed when it opens.
class HubSocket : public Connection {
 public:
  virtual void sendText(std::string text) = 0;
  virtual void sendBinary(std::string bytes) = 0;

  std::string userId;
  std::string deviceId;
  std::string role;
  // The snapshot went out; the hub's broadcasts reach only ready sockets.
  bool ready = false;
};

}  // namespace

struct StandInCloud::Server : std::enable_shared_from_this<StandInCloud::Server> {
  using Respond = std::function<void(Reply)>;
  using Upgrade = std::function<void(std::string userId, std::string deviceId, std::string role)>;

  struct Failure {
    std::string method;
    std::string path;
    unsigned status;
    std::string body;
    int remaining;
  };
  struct Latency {
    std::string method;
    std::string path;
    std::chrono::milliseconds delay;
  };
  struct Held {
    std::string method;
    std::string path;
    std::function<void()> resume;
  };
  struct Offer {
    std::string userId;
    std::string viewerDeviceId;
    std::string hostDeviceId;
    std::weak_ptr<HubSocket> viewer;
  };

  Server(Options opts, const std::optional<TestCertificateAuthority::Issued>& certificate, StandInRelay* standInRelay)
      : options(std::move(opts)),
        work(net::make_work_guard(io)),
        acceptor(io),
        relay(standInRelay),
        accounts(options.accessTokenLifetime) {
    if (certificate) {
      tls.emplace(net::ssl::context::tls_server);
      tls->use_certificate_chain(net::buffer(certificate->certificatePem));
      tls->use_private_key(net::buffer(certificate->privateKeyPem), net::ssl::context::pem);
    }
  }

  std::uint16_t listen() {
    platform::UniqueFd fd =
        test::runInNetworkNamespace(options.netns, [&] { return listeningSocket(options.listenIp, options.port); });
    acceptor.assign(tcp::v4(), fd.release());
    std::uint16_t bound = acceptor.local_endpoint().port();
    thread = std::thread([this] { io.run(); });
    net::post(io, [self = shared_from_this()] { self->acceptNext(); });
    return bound;
  }

  // Cuts every connection and cancels every delay, so that the context runs
  // out of work and every session, which holds the server, is gone.
  void stop() {
    net::post(io, [this] {
      boost::system::error_code ignored;
      acceptor.close(ignored);
      std::vector<std::weak_ptr<Connection>> open;
      std::vector<std::weak_ptr<net::steady_timer>> delays;
      {
        std::lock_guard lock(mutex);
        stopping = true;
        open = std::move(live);
        delays = std::move(timers);
        held.clear();
      }
      for (auto& entry : open)
        if (auto connection = entry.lock()) connection->drop();
      for (auto& entry : delays)
        if (auto timer = entry.lock()) timer->cancel();
    });
    work.reset();
    if (thread.joinable()) thread.join();
  }

  // Caller holds the lock. False once the server stops: the connection is then dropped.
  bool track(const std::shared_ptr<Connection>& connection) {
    if (stopping) return false;
    std::erase_if(live, [](const std::weak_ptr<Connection>& entry) { return entry.expired(); });
    live.push_back(connection);
    return true;
  }

  void acceptNext();

  // Everything a request goes through before its handler: the record, a
  // hold, a delay, an injected failure.
  void arrive(const Request& request, bool isUpgrade, Respond respond, Upgrade upgrade) {
    std::string target(request.target());
    std::size_t mark = target.find('?');
    std::string rawPath = target.substr(0, mark);
    std::string query = mark == std::string::npos ? std::string() : target.substr(mark + 1);
    std::string method(request.method_string());
    bool underBase = !options.basePath.empty() && rawPath.starts_with(options.basePath + "/");
    std::string path = underBase ? rawPath.substr(options.basePath.size()) : rawPath;
    bool rest = options.basePath.empty() || underBase;
    std::optional<std::string> bearer = bearerOf(request);
    std::string body = request.body();

    auto proceed = [self = shared_from_this(), method, path, rawPath, query, bearer, body, rest, isUpgrade,
                    respond = std::move(respond), upgrade = std::move(upgrade)]() mutable {
      std::chrono::milliseconds delay{0};
      {
        std::lock_guard lock(self->mutex);
        for (const Latency& latency : self->latencies)
          if (latency.method == method && routeMatches(latency.path, path)) delay = latency.delay;
      }
      auto decide = [self, method, path, rawPath, query, bearer, body, rest, isUpgrade, respond, upgrade] {
        if (std::optional<Reply> failure = self->injectedFailure(method, path)) return respond(std::move(*failure));
        if (isUpgrade && rawPath == webSocketPath) {
          std::string userId;
          if (std::optional<Reply> refusal = self->refuseUpgrade(bearer, userId)) return respond(std::move(*refusal));
          return upgrade(userId, queryValue(query, "device_id").value_or(""), queryValue(query, "role").value_or(""));
        }
        if (!rest) return respond(errorReply(404, "Not found."));
        respond(self->handleRest(method, path, bearer, body));
      };
      if (delay.count() == 0) return decide();
      auto timer = std::make_shared<net::steady_timer>(self->io, delay);
      {
        std::lock_guard lock(self->mutex);
        if (self->stopping) return;
        std::erase_if(self->timers, [](const std::weak_ptr<net::steady_timer>& entry) { return entry.expired(); });
        self->timers.push_back(timer);
      }
      timer->async_wait([timer, decide](const boost::system::error_code& error) {
        if (!error) decide();
      });
    };

    std::lock_guard lock(mutex);
    if (stopping) return;
    records.push_back(RecordedRequest{method, path, query, bearer, body});
    for (const auto& [heldMethod, heldPath] : holds) {
      if (heldMethod == method && routeMatches(heldPath, path)) {
        held.push_back(Held{method, path, std::move(proceed)});
        return;
      }
    }
    net::post(io, std::move(proceed));
  }

  std::optional<Reply> injectedFailure(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    for (auto it = failures.begin(); it != failures.end(); ++it) {
      if (it->method != method || !routeMatches(it->path, path)) continue;
      Reply reply{it->status, it->body};
      if (it->remaining > 0 && --it->remaining == 0) failures.erase(it);
      return reply;
    }
    return std::nullopt;
  }

  // Caller holds the lock.
  std::optional<Reply> checkBearer(const std::optional<std::string>& bearer, std::string& userId) const {
    switch (accounts.checkAccessToken(bearer.value_or(""), userId)) {
      case StandInAccounts::TokenCheck::valid:
        return std::nullopt;
      case StandInAccounts::TokenCheck::missing:
        return errorReply(401, "Sign in first.");
      case StandInAccounts::TokenCheck::expired:
        return errorReply(401, "Access token expired.");
      case StandInAccounts::TokenCheck::unknown:
        return errorReply(401, "Invalid access token.");
    }
    return errorReply(401, "Invalid access token.");
  }

  std::optional<Reply> refuseUpgrade(const std::optional<std::string>& bearer, std::string& userId) {
    std::lock_guard lock(mutex);
    return checkBearer(bearer, userId);
  }

  Reply handleRest(const std::string& method, const std::string& path, const std::optional<std::string>& bearer,
                   const std::string& body);
  Reply handleDevices(const std::string& method, const std::string& path, const std::string& userId,
                      const nlohmann::json& body);

  // Hub. Each runs on the io thread.
  void opened(const std::shared_ptr<HubSocket>& socket);
  void closed(const std::shared_ptr<HubSocket>& socket);
  void received(const std::shared_ptr<HubSocket>& socket, const std::string& text);
  // Caller holds the lock.
  void sendSnapshot(HubSocket& socket);
  void broadcast(const std::string& userId, const nlohmann::json& message, const HubSocket* except = nullptr);
  void setOnline(const std::string& userId, const std::string& deviceId, bool online, const HubSocket* except);
  bool deviceHasSocket(const std::string& deviceId, const HubSocket* except) const;
  std::shared_ptr<HubSocket> latestSocketOf(const std::string& userId, const std::string& deviceId) const;
  void routeOffer(const std::shared_ptr<HubSocket>& viewer, const nlohmann::json& message);
  void forwardAnswer(const std::shared_ptr<HubSocket>& host, const nlohmann::json& message);

  Options options;
  net::io_context io;
  net::executor_work_guard<net::io_context::executor_type> work;
  std::optional<net::ssl::context> tls;
  tcp::acceptor acceptor;
  std::thread thread;
  StandInRelay* relay;

  mutable std::mutex mutex;
  bool stopping = false;
  std::vector<std::weak_ptr<Connection>> live;
  std::vector<std::weak_ptr<net::steady_timer>> timers;
  StandInAccounts accounts;
  std::vector<Failure> failures;
  std::vector<Latency> latencies;
  std::set<std::pair<std::string, std::string>> holds;
  std::vector<Held> held;
  std::vector<RecordedRequest> records;
  std::vector<std::shared_ptr<HubSocket>> sockets;
  bool snapshotsHeld = false;
  std::map<std::string, std::vector<std::string>> receivedTexts;
  std::map<std::string, Offer> offers;
};

namespace {

using Server = StandInCloud::Server;

template <typename Stream>
class HubConnection final : public HubSocket, public std::enable_shared_from_this<HubConnection<Stream>> {
 public:
  HubConnection(Stream stream, std::shared_ptr<Server> server) : ws_(std::move(stream)), server_(std::move(server)) {}

  void accept(Request request) {
    {
      std::lock_guard lock(server_->mutex);
      if (!server_->track(this->shared_from_this())) return;
    }
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(maxRequestBytes);
    auto self = this->shared_from_this();
    ws_.async_accept(request, [self](const boost::system::error_code& error) {
      if (error) return;
      self->server_->opened(self);
      self->read();
    });
  }

  void sendText(std::string text) override { enqueue(std::move(text), true); }
  void sendBinary(std::string bytes) override { enqueue(std::move(bytes), false); }

  void drop() override {
    net::post(ws_.get_executor(), [self = this->shared_from_this()] {
      boost::system::error_code ignored;
      auto& socket = beast::get_lowest_layer(self->ws_).socket();
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
    });
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t) {
      if (error) {
        if (!self->gone_) {
          self->gone_ = true;
          self->server_->closed(self);
        }
        return;
      }
      if (self->ws_.got_text()) self->server_->received(self, beast::buffers_to_string(self->buffer_.data()));
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void enqueue(std::string data, bool text) {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), data = std::move(data), text]() mutable {
      self->outbound_.emplace_back(std::move(data), text);
      self->pump();
    });
  }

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

  websocket::stream<Stream> ws_;
  std::shared_ptr<Server> server_;
  beast::flat_buffer buffer_;
  std::deque<std::pair<std::string, bool>> outbound_;
  bool writing_ = false;
  bool gone_ = false;
};

template <typename Stream>
class HttpSession final : public Connection, public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Stream stream, std::shared_ptr<Server> server) : stream_(std::move(stream)), server_(std::move(server)) {}

  void drop() override {
    net::post(stream_.get_executor(), [self = this->shared_from_this()] {
      boost::system::error_code ignored;
      beast::get_lowest_layer(self->stream_).socket().close(ignored);
    });
  }

  void run() {
    {
      std::lock_guard lock(server_->mutex);
      if (!server_->track(this->shared_from_this())) return;
    }
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
      stream_.async_handshake(net::ssl::stream_base::server,
                              [self = this->shared_from_this()](const boost::system::error_code& error) {
                                if (!error) self->read();
                              });
    } else {
      read();
    }
  }

 private:
  void read() {
    parser_.emplace();
    parser_->body_limit(maxRequestBytes);
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(60));
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t) {
                       if (error) return;
                       self->handle(self->parser_->release());
                     });
  }

  void handle(Request request) {
    beast::get_lowest_layer(stream_).expires_never();
    bool isUpgrade = websocket::is_upgrade(request);
    auto shared = std::make_shared<Request>(std::move(request));
    auto self = this->shared_from_this();
    server_->arrive(
        *shared, isUpgrade,
        [self, shared](Reply reply) {
          net::post(self->stream_.get_executor(),
                    [self, shared, reply = std::move(reply)]() mutable { self->respond(*shared, std::move(reply)); });
        },
        [self, shared](std::string userId, std::string deviceId, std::string role) {
          net::post(self->stream_.get_executor(), [self, shared, userId, deviceId, role] {
            auto hub = std::make_shared<HubConnection<Stream>>(std::move(self->stream_), self->server_);
            hub->userId = userId;
            hub->deviceId = deviceId;
            hub->role = role;
            hub->accept(std::move(*shared));
          });
        });
  }

  void respond(const Request& request, Reply reply) {
    auto response =
        std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), request.version());
    response->set(http::field::content_type, "application/json");
    response->body() = std::move(reply.body);
    response->keep_alive(request.keep_alive());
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

  Stream stream_;
  std::shared_ptr<Server> server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

nlohmann::json deviceJson(const CloudDevice& device) { return device.toJson(); }

nlohmann::json devicesJson(const std::vector<CloudDevice>& devices) {
  nlohmann::json list = nlohmann::json::array();
  for (const CloudDevice& device : devices) list.push_back(deviceJson(device));
  return list;
}

std::optional<CloudDevice> registration(const nlohmann::json& body, std::string& problem) {
  try {
    StrictJsonReader reader(body);
    CloudDevice device;
    device.device_id = reader.required<std::string>("device_id");
    device.name = reader.required<std::string>("name");
    device.os = reader.required<std::string>("os");
    device.arch = reader.required<std::string>("arch");
    device.role = reader.required<std::string>("role");
    device.ed25519_pub_b64 = reader.required<std::string>("ed25519_pub_b64");
    device.host_enabled = reader.required<bool>("host_enabled");
    device.access_pin_enabled = reader.required<bool>("access_pin_enabled");
    device.lan_addrs = reader.required<std::vector<std::string>>("lan_addrs");
    device.app_version = reader.required<std::string>("app_version");
    std::optional<Bytes> key = base64Decode(device.ed25519_pub_b64);
    if (device.device_id.empty()) problem = "device_id is empty";
    if (device.role != "viewer" && device.role != "host" && device.role != "both") problem = "unknown role";
    if (!key || key->size() != 32) problem = "ed25519_pub_b64 is not a 32-byte key";
    if (!problem.empty()) return std::nullopt;
    device.fingerprint = VarnoxCrypto::fingerprintShort(*key);
    return device;
  } catch (const JsonDecodeError& error) {
    problem = error.what();
    return std::nullopt;
  }
}

}  // namespace

void Server::acceptNext() {
  acceptor.async_accept(
      net::make_strand(io), [self = shared_from_this()](const boost::system::error_code& error, tcp::socket socket) {
        if (error) return;
        if (self->tls) {
          auto session = std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(
              beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *self->tls), self);
          session->run();
        } else {
          auto session = std::make_shared<HttpSession<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), self);
          session->run();
        }
        self->acceptNext();
      });
}

Reply Server::handleRest(const std::string& method, const std::string& path, const std::optional<std::string>& bearer,
                         const std::string& body) {
  nlohmann::json json = nlohmann::json::object();
  if (!body.empty()) {
    std::optional<nlohmann::json> parsed = parseJsonText(body);
    if (!parsed || !parsed->is_object()) return errorReply(400, "The body is not a JSON object.");
    json = std::move(*parsed);
  }
  LooseJsonReader fields(json);
  std::lock_guard lock(mutex);

  if (method == "POST" && path == "/v1/auth/register") {
    std::optional<std::string> email = fields.get<std::string>("email");
    std::optional<std::string> password = fields.get<std::string>("password");
    if (!email || email->find('@') == std::string::npos) return errorReply(400, "Enter a valid e-mail address.");
    if (!password || password->empty()) return errorReply(400, "Choose a password.");
    std::optional<CloudAuthResponse> created = accounts.create(*email, *password, fields.get<std::string>("name"));
    if (!created) return errorReply(409, "An account with this e-mail address already exists.");
    return jsonReply(created->toJson());
  }
  if (method == "POST" && path == "/v1/auth/login") {
    std::optional<CloudAuthResponse> signedIn =
        accounts.login(fields.valueOr<std::string>("email", ""), fields.valueOr<std::string>("password", ""));
    if (!signedIn) return errorReply(401, "Incorrect e-mail address or password.");
    return jsonReply(signedIn->toJson());
  }
  if (method == "POST" && path == "/v1/auth/refresh") {
    std::optional<CloudAuthResponse> renewed = accounts.refresh(fields.valueOr<std::string>("refresh_token", ""));
    if (!renewed) return errorReply(401, "Sign in again.");
    return jsonReply(renewed->toJson());
  }
  if (method == "POST" && path == "/v1/auth/logout") {
    accounts.revokeRefreshToken(fields.valueOr<std::string>("refresh_token", ""));
    return okReply();
  }

  std::string userId;
  if (std::optional<Reply> refusal = checkBearer(bearer, userId)) return *refusal;
  StandInAccounts::Account& account = *accounts.find(userId);

  if (method == "GET" && path == "/v1/me") {
    return jsonReply({{"user", account.user.toJson()},
                      {"devices", devicesJson(account.devices)},
                      {"stun_servers", options.stunServers}});
  }
  if (method == "POST" && path == "/v1/auth/password") {
    std::optional<std::string> password = fields.get<std::string>("password");
    if (!password || password->empty()) return errorReply(400, "Choose a password.");
    if (accounts.hasPassword(userId) &&
        !accounts.passwordMatches(userId, fields.valueOr<std::string>("current_password", ""))) {
      return errorReply(401, "Current password is incorrect.");
    }
    CloudAuthResponse renewed = accounts.setPassword(userId, *password);
    return jsonReply({{"ok", true}, {"access_token", renewed.access_token}, {"refresh_token", renewed.refresh_token}});
  }
  if (method == "DELETE" && path == "/v1/auth/account") {
    for (const auto& socket : sockets)
      if (socket->userId == userId) socket->drop();
    accounts.remove(userId);
    return okReply();
  }
  if (path == "/v1/devices/register" || path.starts_with("/v1/devices/")) {
    return handleDevices(method, path, userId, json);
  }
  return errorReply(404, "Not found.");
}

Reply Server::handleDevices(const std::string& method, const std::string& path, const std::string& userId,
                            const nlohmann::json& body) {
  StandInAccounts::Account& account = *accounts.find(userId);
  if (method == "POST" && path == "/v1/devices/register") {
    std::string problem;
    std::optional<CloudDevice> device = registration(body, problem);
    if (!device) return errorReply(400, "Invalid device registration: " + problem);
    const StandInAccounts::Account* owner = accounts.ownerOf(device->device_id);
    if (owner != nullptr && owner != &account) return errorReply(409, "This device belongs to another account.");
    device->online = deviceHasSocket(device->device_id, nullptr);
    device->last_seen_ms = unixMillisNow();
    auto existing = std::find_if(account.devices.begin(), account.devices.end(),
                                 [&](const CloudDevice& entry) { return entry.device_id == device->device_id; });
    if (existing != account.devices.end()) {
      *existing = *device;
    } else {
      account.devices.push_back(*device);
    }
    broadcast(userId, {{"type", "device_updated"}, {"device", deviceJson(*device)}});
    return jsonReply({{"device", deviceJson(*device)}});
  }

  std::optional<std::string> deviceId =
      decodedSegment(std::string_view(path).substr(std::string("/v1/devices/").size()));
  if (!deviceId) return errorReply(404, "Not found.");
  auto device = std::find_if(account.devices.begin(), account.devices.end(),
                             [&](const CloudDevice& entry) { return entry.device_id == *deviceId; });
  if (device == account.devices.end()) return errorReply(404, "Device not found.");

  if (method == "DELETE") {
    account.devices.erase(device);
    broadcast(userId, {{"type", "device_removed"}, {"device_id", *deviceId}});
    return okReply();
  }
  if (method == "PATCH") {
    if (body.size() != 1) return errorReply(400, "Change one field at a time.");
    LooseJsonReader fields(body);
    if (std::optional<std::string> name = fields.get<std::string>("name")) {
      if (name->empty()) return errorReply(400, "A device needs a name.");
      device->name = *name;
    } else if (std::optional<bool> hosting = fields.get<bool>("host_enabled")) {
      device->host_enabled = *hosting;
    } else if (std::optional<bool> pin = fields.get<bool>("access_pin_enabled")) {
      device->access_pin_enabled = *pin;
    } else {
      return errorReply(400, "Nothing to change.");
    }
    broadcast(userId, {{"type", "device_updated"}, {"device", deviceJson(*device)}});
    return jsonReply({{"device", deviceJson(*device)}});
  }
  return errorReply(405, "Method not allowed.");
}

void Server::opened(const std::shared_ptr<HubSocket>& socket) {
  std::lock_guard lock(mutex);
  sockets.push_back(socket);
  setOnline(socket->userId, socket->deviceId, true, socket.get());
  if (!snapshotsHeld) sendSnapshot(*socket);
}

void Server::closed(const std::shared_ptr<HubSocket>& socket) {
  std::lock_guard lock(mutex);
  std::erase(sockets, socket);
  if (!deviceHasSocket(socket->deviceId, nullptr)) setOnline(socket->userId, socket->deviceId, false, nullptr);
}

void Server::sendSnapshot(HubSocket& socket) {
  const StandInAccounts::Account* account = accounts.find(socket.userId);
  nlohmann::json snapshot = {{"type", "directory_snapshot"},
                             {"devices", devicesJson(account ? account->devices : std::vector<CloudDevice>{})},
                             {"stun_servers", options.stunServers}};
  socket.ready = true;
  socket.sendText(snapshot.dump());
}

void Server::broadcast(const std::string& userId, const nlohmann::json& message, const HubSocket* except) {
  std::string text = message.dump();
  for (const auto& socket : sockets) {
    if (socket->userId == userId && socket->ready && socket.get() != except) socket->sendText(text);
  }
}

void Server::setOnline(const std::string& userId, const std::string& deviceId, bool online, const HubSocket* except) {
  StandInAccounts::Account* account = accounts.find(userId);
  if (account == nullptr) return;
  for (CloudDevice& device : account->devices) {
    if (device.device_id != deviceId) continue;
    device.online = online;
    device.last_seen_ms = unixMillisNow();
    broadcast(userId,
              {{"type", "device_presence"},
               {"device_id", deviceId},
               {"online", online},
               {"last_seen_ms", device.last_seen_ms}},
              except);
  }
}

bool Server::deviceHasSocket(const std::string& deviceId, const HubSocket* except) const {
  return std::any_of(sockets.begin(), sockets.end(), [&](const std::shared_ptr<HubSocket>& socket) {
    return socket->deviceId == deviceId && socket.get() != except;
  });
}

std::shared_ptr<HubSocket> Server::latestSocketOf(const std::string& userId, const std::string& deviceId) const {
  for (auto it = sockets.rbegin(); it != sockets.rend(); ++it) {
    if ((*it)->userId == userId && (*it)->deviceId == deviceId && (*it)->ready) return *it;
  }
  return nullptr;
}

void Server::received(const std::shared_ptr<HubSocket>& socket, const std::string& text) {
  std::lock_guard lock(mutex);
  receivedTexts[socket->deviceId].push_back(text);
  std::optional<nlohmann::json> message = parseJsonText(text);
  if (!message || !message->is_object()) return;
  std::string type = LooseJsonReader(*message).valueOr<std::string>("type", "");
  if (type == "ping") return socket->sendText(nlohmann::json{{"type", "pong"}}.dump());
  if (type == "connect_request") return routeOffer(socket, *message);
  if (type == "connect_answer") return forwardAnswer(socket, *message);
}

void Server::routeOffer(const std::shared_ptr<HubSocket>& viewer, const nlohmann::json& message) {
  LooseJsonReader fields(message);
  std::string sessionId = fields.valueOr<std::string>("session_id", "");
  std::string targetId = fields.valueOr<std::string>("target_device_id", "");
  auto refuse = [&](const std::string& code, const std::string& text) {
    viewer->sendText(
        nlohmann::json{{"type", "connect_error"}, {"session_id", sessionId}, {"code", code}, {"message", text}}.dump());
  };
  if (sessionId.empty() || targetId.empty()) return refuse("bad_request", "The connection request is incomplete.");
  const StandInAccounts::Account* account = accounts.find(viewer->userId);
  const CloudDevice* target = nullptr;
  if (account != nullptr) {
    for (const CloudDevice& device : account->devices)
      if (device.device_id == targetId) target = &device;
  }
  if (target == nullptr) return refuse("not_found", "That computer is not in your account.");
  std::shared_ptr<HubSocket> host = latestSocketOf(viewer->userId, targetId);
  if (!host) return refuse("offline", "That computer is offline.");
  if (!target->isDesktopHost() || !target->host_enabled) return refuse("not_hosting", "That computer is not hosting.");

  nlohmann::json incoming = {{"type", "incoming_connect"},
                             {"session_id", sessionId},
                             {"viewer_device_id", viewer->deviceId},
                             {"candidates", fields.valueOr<nlohmann::json>("candidates", nlohmann::json::array())}};
  for (const char* key : {"viewer_ed25519_pub", "punch_nonce_b64"}) {
    if (std::optional<std::string> value = fields.get<std::string>(key)) incoming[key] = *value;
  }
  nlohmann::json ack = {{"type", "connect_offer_sent"},
                        {"session_id", sessionId},
                        {"target_device_id", targetId},
                        {"host_ed25519_pub", target->ed25519_pub_b64},
                        {"host_fingerprint", target->fingerprint}};
  if (relay != nullptr) {
    std::uint64_t expiry = RelayTokenSigner::expiryInAnHour();
    incoming["relay"] = relay->signer().grant(relay->endpoint(), sessionId, "host", expiry);
    ack["relay"] = relay->signer().grant(relay->endpoint(), sessionId, "viewer", expiry);
  }
  offers[sessionId] = Offer{viewer->userId, viewer->deviceId, targetId, viewer};
  host->sendText(incoming.dump());
  viewer->sendText(ack.dump());
}

void Server::forwardAnswer(const std::shared_ptr<HubSocket>& host, const nlohmann::json& message) {
  LooseJsonReader fields(message);
  auto offer = offers.find(fields.valueOr<std::string>("session_id", ""));
  if (offer == offers.end() || offer->second.userId != host->userId || offer->second.hostDeviceId != host->deviceId)
    return;
  nlohmann::json answer = {{"type", "connect_answer"},
                           {"session_id", offer->first},
                           {"host_device_id", host->deviceId},
                           {"candidates", fields.valueOr<nlohmann::json>("candidates", nlohmann::json::array())},
                           {"accepted", fields.valueOr<bool>("accepted", true)}};
  if (std::optional<std::string> reason = fields.get<std::string>("reason")) answer["reason"] = *reason;
  std::shared_ptr<HubSocket> viewer = offer->second.viewer.lock();
  if (!viewer) viewer = latestSocketOf(offer->second.userId, offer->second.viewerDeviceId);
  if (viewer) viewer->sendText(answer.dump());
}

StandInCloud::StandInCloud() : StandInCloud(Options{}) {}

StandInCloud::StandInCloud(Options options) : options_(std::move(options)) {
  std::optional<TestCertificateAuthority::Issued> certificate;
  if (options_.tls) {
    authority_ = std::make_unique<TestCertificateAuthority>();
    certificate = authority_->issueServerCertificate(options_.certificateHosts);
  }
  if (options_.relay) {
    relay_ = std::make_unique<StandInRelay>(
        RelayTokenSigner(), StandInRelay::Options{options_.listenIp, options_.netns, 0, std::chrono::seconds(120)});
  }
  server_ = std::make_shared<Server>(options_, certificate, relay_.get());
  port_ = server_->listen();
}

StandInCloud::~StandInCloud() { server_->stop(); }

std::string StandInCloud::baseUrl() const {
  return std::string(options_.tls ? "https://" : "http://") + options_.listenIp + ":" + std::to_string(port_) +
         options_.basePath;
}

std::string StandInCloud::authorityPem() const { return authority_ ? authority_->certificatePem() : std::string(); }

CloudAuthResponse StandInCloud::createAccount(const std::string& email, const std::string& password,
                                              const std::optional<std::string>& name) {
  std::lock_guard lock(server_->mutex);
  std::optional<CloudAuthResponse> created = server_->accounts.create(email, password, name);
  if (!created) throw std::invalid_argument("stand-in cloud: the account exists already");
  return *created;
}

std::vector<CloudDevice> StandInCloud::devicesOf(const std::string& userId) const {
  std::lock_guard lock(server_->mutex);
  const StandInAccounts::Account* account = server_->accounts.find(userId);
  return account ? account->devices : std::vector<CloudDevice>{};
}

void StandInCloud::expireAccessTokens() {
  std::lock_guard lock(server_->mutex);
  server_->accounts.expireAccessTokens();
}

void StandInCloud::setStunServers(std::vector<std::string> servers) {
  std::lock_guard lock(server_->mutex);
  server_->options.stunServers = std::move(servers);
}

void StandInCloud::failRoute(const std::string& method, const std::string& path, unsigned status,
                             const std::string& message, int times, std::optional<std::string> rawBody) {
  std::lock_guard lock(server_->mutex);
  server_->failures.push_back(
      Server::Failure{method, path, status, rawBody.value_or(errorReply(status, message).body), times});
}

void StandInCloud::clearFailures() {
  std::lock_guard lock(server_->mutex);
  server_->failures.clear();
}

void StandInCloud::addLatency(const std::string& method, const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard lock(server_->mutex);
  server_->latencies.push_back(Server::Latency{method, path, delay});
}

void StandInCloud::holdRoute(const std::string& method, const std::string& path) {
  std::lock_guard lock(server_->mutex);
  server_->holds.emplace(method, path);
}

void StandInCloud::releaseRoute(const std::string& method, const std::string& path) {
  std::vector<Server::Held> released;
  {
    std::lock_guard lock(server_->mutex);
    server_->holds.erase({method, path});
    for (auto it = server_->held.begin(); it != server_->held.end();) {
      if (it->method == method && routeMatches(path, it->path)) {
        released.push_back(std::move(*it));
        it = server_->held.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Server::Held& request : released) net::post(server_->io, std::move(request.resume));
}

int StandInCloud::heldCount(const std::string& method, const std::string& path) const {
  std::lock_guard lock(server_->mutex);
  return static_cast<int>(std::count_if(server_->held.begin(), server_->held.end(), [&](const Server::Held& request) {
    return request.method == method && routeMatches(path, request.path);
  }));
}

std::vector<StandInCloud::RecordedRequest> StandInCloud::requests() const {
  std::lock_guard lock(server_->mutex);
  return server_->records;
}

int StandInCloud::requestCount(const std::string& method, const std::string& path) const {
  std::lock_guard lock(server_->mutex);
  return static_cast<int>(std::count_if(
      server_->records.begin(), server_->records.end(),
      [&](const RecordedRequest& request) { return request.method == method && routeMatches(path, request.path); }));
}

void StandInCloud::clearRequests() {
  std::lock_guard lock(server_->mutex);
  server_->records.clear();
}

void StandInCloud::dropSockets() {
  std::lock_guard lock(server_->mutex);
  for (const auto& socket : server_->sockets) socket->drop();
}

void StandInCloud::dropSocketsOf(const std::string& deviceId) {
  std::lock_guard lock(server_->mutex);
  for (const auto& socket : server_->sockets)
    if (socket->deviceId == deviceId) socket->drop();
}

void StandInCloud::sendRaw(const std::string& deviceId, const std::string& text) {
  std::lock_guard lock(server_->mutex);
  for (const auto& socket : server_->sockets)
    if (socket->deviceId == deviceId) socket->sendText(text);
}

void StandInCloud::sendBinary(const std::string& deviceId, const std::string& bytes) {
  std::lock_guard lock(server_->mutex);
  for (const auto& socket : server_->sockets)
    if (socket->deviceId == deviceId) socket->sendBinary(bytes);
}

void StandInCloud::holdSnapshots() {
  std::lock_guard lock(server_->mutex);
  server_->snapshotsHeld = true;
}

void StandInCloud::releaseSnapshots() {
  std::lock_guard lock(server_->mutex);
  server_->snapshotsHeld = false;
  for (const auto& socket : server_->sockets)
    if (!socket->ready) server_->sendSnapshot(*socket);
}

std::vector<std::string> StandInCloud::receivedFrom(const std::string& deviceId) const {
  std::lock_guard lock(server_->mutex);
  auto entry = server_->receivedTexts.find(deviceId);
  return entry == server_->receivedTexts.end() ? std::vector<std::string>{} : entry->second;
}

int StandInCloud::openSockets(const std::string& deviceId) const {
  std::lock_guard lock(server_->mutex);
  return static_cast<int>(std::count_if(server_->sockets.begin(), server_->sockets.end(),
                                        [&](const auto& socket) { return socket->deviceId == deviceId; }));
}

}  // namespace varnox::testcloud
