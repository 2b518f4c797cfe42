#include "tests/support/cloud/StandInCloud.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>

#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/pct_string_view.hpp>

#include "core/codec/Base64.hpp"
#include "core/codec/JsonText.hpp"
#include "core/codec/LooseJsonReader.hpp"
#include "core/codec/StrictJsonReader.hpp"
#include "core/crypto/VarnoxCrypto.hpp"

namespace varnox::testcloud {
namespace {

using testweb::WebExchange;
using testweb::WebReply;
using testweb::WebRequest;
using testweb::WebSocketPeer;
using Reply = WebReply;

constexpr std::string_view webSocketPath = "/v1/ws";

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

// Nothing when there is no header, but an empty string when the header has another scheme.
// checkBearer treats both as a missing token; the request records keep them apart.
std::optional<std::string> bearerOf(const WebRequest& request) {
  if (!request.authorization) return std::nullopt;
  std::string_view value = *request.authorization;
  constexpr std::string_view prefix = "Bearer ";
  if (!value.starts_with(prefix)) return std::string();
  return std::string(value.substr(prefix.size()));
}

std::optional<std::string> queryValue(const std::string& query, std::string_view key) {
  auto params = boost::urls::parse_query(query);
  if (!params) return std::nullopt;
  for (auto param : *params) {
    // The first parameter with this key and a value wins. "?role" without '=' is passed over,
    // while "?role=" gives an empty string.
    if (param.key.decode() == key && param.has_value) return param.value.decode();
  }
  return std::nullopt;
}

// One percent-encoded path segment, decoded; nothing when it holds another
// segment or a bad escape.
std::optional<std::string> decodedSegment(std::string_view segment) {
  // The slash is looked for before decoding, so "a%2Fb" is one segment and gives "a/b", while
  // "a/b" is refused.
  if (segment.empty() || segment.find('/') != std::string_view::npos) return std::nullopt;
  auto checked = boost::urls::make_pct_string_view(segment);
  if (!checked) return std::nullopt;
  return checked->decode();
}

// A signalling socket as the hub sees it. It does not own the connection:
// once that is gone, what is sent to it goes nowhere.
struct HubSocket {
  std::weak_ptr<WebSocketPeer> peer;
  std::string userId;
  std::string deviceId;
  std::string role;
  // The snapshot went out; the hub's broadcasts reach only ready sockets.
  bool ready = false;

  void sendText(std::string text) {
    if (auto connection = peer.lock()) connection->sendText(std::move(text));
  }
  void sendBinary(std::string bytes) {
    if (auto connection = peer.lock()) connection->sendBinary(std::move(bytes));
  }
  void drop() {
    if (auto connection = peer.lock()) connection->drop();
  }
};

}  // namespace

// Everything the server's thread and the test's thread share. The functions that take the mutex
// themselves are arrive, handleProviderPage, injectedFailure, refuseUpgrade, handleRest, opened,
// closed and received. The mutex is not recursive, so none of these may be called with it held.
struct StandInCloud::Service {
  struct Failure {
    std::string method;
    std::string path;
    unsigned status;
    std::string body;
    // Matching requests still to fail. A count that starts at 0 or below never runs down, so that
    // failure stays until clearFailures.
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
    // The rest of arrive for this request, with its own copies of the request's parts and a share
    // in the exchange.
    std::function<void()> resume;
  };
  struct Offer {
    std::string userId;
    std::string viewerDeviceId;
    std::string hostDeviceId;
    // The socket that sent the offer, held weakly so that an unanswered offer does not keep it
    // alive.
    std::weak_ptr<HubSocket> viewer;
  };

  // options is declared before accounts and identityProviders, so it is already filled when their
  // initialisers read it. They must not read opts, which has been moved from.
  Service(Options opts, StandInRelay* standInRelay)
      : options(std::move(opts)),
        relay(standInRelay),
        accounts(options.accessTokenLifetime),
        identityProviders(options.googleClientId, googleRedirectUri(options)) {}

  static std::string googleRedirectUri(const Options& options) {
    // Takes the client id up to its first dot: "123.apps.example" gives the prefix, then "123",
    // then ":/oauth2redirect". Without a dot, find returns npos and substr keeps the whole id.
    std::string_view id = options.googleClientId;
    return options.googleRedirectSchemePrefix + std::string(id.substr(0, id.find('.'))) + ":/oauth2redirect";
  }

  // The identity providers' pages, outside the API's base path.
  std::optional<Reply> handleProviderPage(const std::string& method, const std::string& rawPath,
                                          const std::string& query, const std::optional<std::string>& contentType,
                                          const std::string& body) {
    std::lock_guard lock(mutex);
    // These routes compare the raw path, so a configured base path in front of them makes them
    // miss. Nothing tells arrive to go on to the other routes.
    if (method == "GET" && rawPath == "/o/oauth2/v2/auth") return identityProviders.googleAuthorize(query);
    if (method == "POST" && rawPath == "/token") return identityProviders.googleToken(contentType, body);
    if (method == "GET" && rawPath == "/v1/auth/apple/start") return identityProviders.appleStart(query);
    return std::nullopt;
  }

  // Everything a request goes through before its handler: the record, a
  // hold, a delay, an injected failure. On the server's thread.
  void arrive(WebRequest request, std::shared_ptr<WebExchange> exchange);

  std::optional<Reply> injectedFailure(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    // The oldest matching failure answers first, and later ones for the same route wait until it
    // is used up.
    for (auto it = failures.begin(); it != failures.end(); ++it) {
      if (it->method != method || !routeMatches(it->path, path)) continue;
      // The reply is copied before the erase, which destroys the entry. With a count of 2, the
      // first request leaves 1 and the second reaches 0 and removes the entry.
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

  // Takes the lock for checkBearer, because arrive calls this without holding it.
  std::optional<Reply> refuseUpgrade(const std::optional<std::string>& bearer, std::string& userId) {
    std::lock_guard lock(mutex);
    return checkBearer(bearer, userId);
  }

  // The identity of the body's "id_token", issued for its "provider". Caller holds the lock.
  std::optional<StandInIdentityProviders::Identity> identityOf(const LooseJsonReader& fields) const {
    std::optional<StandInIdentityProviders::Identity> identity =
        identityProviders.identityOf(fields.valueOr<std::string>("id_token", ""));
    // A token issued by one provider does not pass under the name of another.
    if (!identity || identity->provider != fields.valueOr<std::string>("provider", "")) return std::nullopt;
    return identity;
  }

  Reply handleRest(const std::string& method, const std::string& path, const std::optional<std::string>& bearer,
                   const std::string& body);
  // Runs inside handleRest, which holds the lock and has checked the bearer token, so the user's
  // account exists.
  Reply handleDevices(const std::string& method, const std::string& path, const std::string& userId,
                      const nlohmann::json& body);

  // Hub. Each runs on the server's thread.
  void opened(const std::shared_ptr<HubSocket>& socket);
  void closed(const std::shared_ptr<HubSocket>& socket);
  void received(const std::shared_ptr<HubSocket>& socket, const std::string& text);
  // Caller holds the lock.
  void sendSnapshot(HubSocket& socket);
  // This and the functions below rely on the lock already held by handleRest, opened, closed or
  // received.
  void broadcast(const std::string& userId, const nlohmann::json& message, const HubSocket* except = nullptr);
  void setOnline(const std::string& userId, const std::string& deviceId, bool online, const HubSocket* except);
  bool deviceHasSocket(const std::string& deviceId, const HubSocket* except) const;
  std::shared_ptr<HubSocket> latestSocketOf(const std::string& userId, const std::string& deviceId) const;
  void routeOffer(const std::shared_ptr<HubSocket>& viewer, const nlohmann::json& message);
  void forwardAnswer(const std::shared_ptr<HubSocket>& host, const nlohmann::json& message);

  Options options;
  // Not owned; null when the cloud runs without a relay, and then offers carry no grants.
  StandInRelay* relay;
  // Set by the StandInCloud constructor once the server exists, because the server itself needs
  // the service's handler first. Only delayed requests use it here.
  testweb::TestWebServer* web = nullptr;

  mutable std::mutex mutex;
  StandInAccounts accounts;
  StandInIdentityProviders identityProviders;
  std::vector<Failure> failures;
  std::vector<Latency> latencies;
  std::set<std::pair<std::string, std::string>> holds;
  std::vector<Held> held;
  std::vector<RecordedRequest> records;
  // In the order they opened, which latestSocketOf depends on.
  std::vector<std::shared_ptr<HubSocket>> sockets;
  bool snapshotsHeld = false;
  bool acksAfterAnswers = false;
  // Acknowledgements held back until the answer, by session.
  std::map<std::string, std::string> heldAcks;
  // By device id, in order of arrival, including texts that are not valid JSON.
  std::map<std::string, std::vector<std::string>> receivedTexts;
  std::map<std::string, Offer> offers;
};

namespace {

using Service = StandInCloud::Service;

// Ties one accepted WebSocket to its place in the hub.
class HubHandler final : public testweb::WebSocketHandler {
 public:
  // The socket is shared with the hub's list. Its user, device and role are filled in before this
  // handler is made, its peer only when the connection opens.
  HubHandler(Service& service, std::shared_ptr<HubSocket> socket) : service_(service), socket_(std::move(socket)) {}

  void opened(const std::shared_ptr<WebSocketPeer>& peer) override {
    // The peer must be in place before the hub hears of the socket, as the hub may send the
    // snapshot at once and a socket without a peer drops what it is given.
    socket_->peer = peer;
    service_.opened(socket_);
  }
  void received(const std::shared_ptr<WebSocketPeer>&, const std::string& text) override {
    service_.received(socket_, text);
  }
  void closed(const std::shared_ptr<WebSocketPeer>&) override { service_.closed(socket_); }

 private:
  Service& service_;
  std::shared_ptr<HubSocket> socket_;
};

nlohmann::json deviceJson(const CloudDevice& device) { return device.toJson(); }

nlohmann::json devicesJson(const std::vector<CloudDevice>& devices) {
  // Starting from array() makes an empty list come out as [] and not as null.
  nlohmann::json list = nlohmann::json::array();
  for (const CloudDevice& device : devices) list.push_back(deviceJson(device));
  return list;
}

// Turns a registration body into a device, or gives nothing and says why in problem, which must
// come in empty. A missing or mistyped field arrives as a JsonDecodeError. The caller fills in
// online and last_seen_ms, which are not taken from the body.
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
    // The checks do not stop at the first fault, so with several faults problem names the last
    // one.
    if (device.device_id.empty()) problem = "device_id is empty";
    if (device.role != "viewer" && device.role != "host" && device.role != "both") problem = "unknown role";
    if (!key || key->size() != 32) problem = "ed25519_pub_b64 is not a 32-byte key";
    if (!problem.empty()) return std::nullopt;
    // The key can be dereferenced here: a missing or wrongly sized one has set problem and
    // returned above.
    device.fingerprint = VarnoxCrypto::fingerprintShort(*key);
    return device;
  } catch (const JsonDecodeError& error) {
    problem = error.what();
    return std::nullopt;
  }
}

}  // namespace

void Service::arrive(WebRequest request, std::shared_ptr<WebExchange> exchange) {
  std::size_t mark = request.target.find('?');
  // Without a query mark is npos, and substr then returns the whole target.
  std::string rawPath = request.target.substr(0, mark);
  std::string query = mark == std::string::npos ? std::string() : request.target.substr(mark + 1);
  // With the base path "/api", "/api/v1/me" becomes "/v1/me" and counts as REST. "/v1/me" and
  // "/apix/v1/me" keep their paths and do not, so they end in a 404 unless they are a provider
  // page or the socket path. Without a base path every request counts.
  bool underBase = !options.basePath.empty() && rawPath.starts_with(options.basePath + "/");
  std::string path = underBase ? rawPath.substr(options.basePath.size()) : rawPath;
  bool rest = options.basePath.empty() || underBase;
  std::optional<std::string> bearer = bearerOf(request);
  std::string method = request.method;
  std::string body = request.body;
  std::optional<std::string> contentType = request.contentType;
  bool isUpgrade = request.upgrade;

  // Everything is captured by value, because a held or delayed request runs this after arrive has
  // returned.
  auto decide = [this, method, path, rawPath, query, bearer, body, contentType, rest, isUpgrade, exchange] {
    // The failure is looked up only now, so a held request meets the failures set at the time it
    // is released, and uses up a count only then.
    if (std::optional<Reply> failure = injectedFailure(method, path)) return exchange->reply(std::move(*failure));
    if (std::optional<Reply> page = handleProviderPage(method, rawPath, query, contentType, body)) {
      return exchange->reply(std::move(*page));
    }
    // The socket path is compared raw, so it lies outside the base path like the provider pages.
    if (isUpgrade && rawPath == webSocketPath) {
      std::string userId;
      if (std::optional<Reply> refusal = refuseUpgrade(bearer, userId)) return exchange->reply(std::move(*refusal));
      auto socket = std::make_shared<HubSocket>();
      socket->userId = userId;
      // A missing device_id becomes an empty string; the socket is still accepted.
      socket->deviceId = queryValue(query, "device_id").value_or("");
      socket->role = queryValue(query, "role").value_or("");
      return exchange->accept(std::make_shared<HubHandler>(*this, std::move(socket)));
    }
    if (!rest) return exchange->reply(errorReply(404, "Not found."));
    exchange->reply(handleRest(method, path, bearer, body));
  };
  auto proceed = [this, method, path, decide] {
    std::chrono::milliseconds delay{0};
    {
      std::lock_guard lock(mutex);
      // There is no break, so the last matching latency wins and a test can override an earlier
      // one.
      for (const Latency& latency : latencies)
        if (latency.method == method && routeMatches(latency.path, path)) delay = latency.delay;
    }
    // The lock has been let go by now, as it must be: decide takes it again in its own steps.
    if (delay.count() == 0) return decide();
    web->after(delay, decide);
  };

  {
    std::lock_guard lock(mutex);
    // Recording comes before the hold, so requestCount already includes a request that is still
    // waiting.
    records.push_back(RecordedRequest{method, path, query, bearer, body});
    for (const auto& [heldMethod, heldPath] : holds) {
      if (heldMethod == method && routeMatches(heldPath, path)) {
        // Only this branch moves proceed away, and it returns, so the call at the end still has
        // it. That call stands outside the lock because proceed takes the lock itself.
        held.push_back(Held{method, path, std::move(proceed)});
        return;
      }
    }
  }
  proceed();
}

Reply Service::handleRest(const std::string& method, const std::string& path, const std::optional<std::string>& bearer,
                          const std::string& body) {
  nlohmann::json json = nlohmann::json::object();
  // An empty body stands for {}, so routes without input and routes with a missing field need no
  // separate handling.
  if (!body.empty()) {
    std::optional<nlohmann::json> parsed = parseJsonText(body);
    if (!parsed || !parsed->is_object()) return errorReply(400, "The body is not a JSON object.");
    json = std::move(*parsed);
  }
  LooseJsonReader fields(json);
  // Held until the reply is built, so a change and its broadcast happen as one step for other
  // threads. The routes from here to the bearer check work without an access token.
  std::lock_guard lock(mutex);

  if (method == "POST" && path == "/v1/auth/register") {
    std::optional<std::string> email = fields.get<std::string>("email");
    // The address must only contain an '@', and the password must only not be empty.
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

  if (method == "POST" && path == "/v1/auth/oauth") {
    std::optional<StandInIdentityProviders::Identity> identity = identityOf(fields);
    if (!identity) return errorReply(401, "Invalid identity token.");
    std::optional<std::string> name = fields.get<std::string>("name");
    // A name sent by the client goes before the one in the identity token. Both count only when
    // this sign-in creates the account.
    CloudAuthResponse signedIn = accounts.signInWithIdentity(identity->provider, identity->user.subject,
                                                             identity->user.email, name ? name : identity->user.name);
    return jsonReply(signedIn.toJson());
  }

  std::string userId;
  if (std::optional<Reply> refusal = checkBearer(bearer, userId)) return *refusal;
  // The pointer cannot be null: checkBearer accepts a token only when its account exists, and the
  // lock has been held since.
  StandInAccounts::Account& account = *accounts.find(userId);

  if (method == "POST" && path == "/v1/auth/link-oauth") {
    std::optional<StandInIdentityProviders::Identity> identity = identityOf(fields);
    if (!identity) return errorReply(401, "Invalid identity token.");
    if (!accounts.linkIdentity(userId, identity->provider, identity->user.subject)) {
      return errorReply(409, "This sign-in belongs to another account.");
    }
    return okReply();
  }

  if (method == "GET" && path == "/v1/me") {
    return jsonReply({{"user", account.user.toJson()},
                      {"devices", devicesJson(account.devices)},
                      {"stun_servers", options.stunServers}});
  }
  if (method == "POST" && path == "/v1/auth/password") {
    std::optional<std::string> password = fields.get<std::string>("password");
    if (!password || password->empty()) return errorReply(400, "Choose a password.");
    // An account that came from an identity provider has no password yet and may set its first one
    // without a current one.
    if (accounts.hasPassword(userId) &&
        !accounts.passwordMatches(userId, fields.valueOr<std::string>("current_password", ""))) {
      return errorReply(401, "Current password is incorrect.");
    }
    CloudAuthResponse renewed = accounts.setPassword(userId, *password);
    return jsonReply({{"ok", true}, {"access_token", renewed.access_token}, {"refresh_token", renewed.refresh_token}});
  }
  if (method == "DELETE" && path == "/v1/auth/account") {
    // drop() leaves the list alone; each entry goes when closed() reports the end. By then the
    // account is gone, and setOnline returns without doing anything.
    for (const auto& socket : sockets)
      if (socket->userId == userId) socket->drop();
    accounts.remove(userId);
    return okReply();
  }
  if (path == "/v1/devices/register" || path.starts_with("/v1/devices/")) {
    // Gets the parsed body; with an empty request body that is {}, which a registration refuses
    // for its missing fields.
    return handleDevices(method, path, userId, json);
  }
  return errorReply(404, "Not found.");
}

Reply Service::handleDevices(const std::string& method, const std::string& path, const std::string& userId,
                             const nlohmann::json& body) {
  StandInAccounts::Account& account = *accounts.find(userId);
  if (method == "POST" && path == "/v1/devices/register") {
    std::string problem;
    std::optional<CloudDevice> device = registration(body, problem);
    if (!device) return errorReply(400, "Invalid device registration: " + problem);
    const StandInAccounts::Account* owner = accounts.ownerOf(device->device_id);
    // A device id belongs to one account at a time. Registering it again under the same account
    // replaces the entry.
    if (owner != nullptr && owner != &account) return errorReply(409, "This device belongs to another account.");
    // The device may have opened its socket before registering, when setOnline found no entry to
    // mark, so the state is read from the sockets now.
    device->online = deviceHasSocket(device->device_id, nullptr);
    device->last_seen_ms = unixMillisNow();
    auto existing = std::find_if(account.devices.begin(), account.devices.end(),
                                 [&](const CloudDevice& entry) { return entry.device_id == device->device_id; });
    // Replacing in place keeps the device's position in the registration order.
    if (existing != account.devices.end()) {
      *existing = *device;
    } else {
      account.devices.push_back(*device);
    }
    // Goes to all ready sockets of the account, the registering device's own among them.
    broadcast(userId, {{"type", "device_updated"}, {"device", deviceJson(*device)}});
    return jsonReply({{"device", deviceJson(*device)}});
  }

  std::optional<std::string> deviceId =
      decodedSegment(std::string_view(path).substr(std::string("/v1/devices/").size()));
  // "/v1/devices/" with nothing behind it and ids with a further slash end here.
  if (!deviceId) return errorReply(404, "Not found.");
  auto device = std::find_if(account.devices.begin(), account.devices.end(),
                             [&](const CloudDevice& entry) { return entry.device_id == *deviceId; });
  if (device == account.devices.end()) return errorReply(404, "Device not found.");

  if (method == "DELETE") {
    // The erase invalidates the iterator, so the message below uses the id from the path.
    account.devices.erase(device);
    broadcast(userId, {{"type", "device_removed"}, {"device_id", *deviceId}});
    return okReply();
  }
  if (method == "PATCH") {
    // Counting the fields first makes the order of the tests below irrelevant: at most one of them
    // can apply. An unknown single field falls through to "Nothing to change."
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
  // Reached only for a device that exists, since the lookup above answers 404 before the method is
  // considered.
  return errorReply(405, "Method not allowed.");
}

void Service::opened(const std::shared_ptr<HubSocket>& socket) {
  std::lock_guard lock(mutex);
  sockets.push_back(socket);
  // Marks the device before the snapshot is built, so the snapshot shows it online already. The
  // other sockets of the account are told by a presence message, the new one is left out.
  setOnline(socket->userId, socket->deviceId, true, socket.get());
  // While snapshots are held the socket stays not ready: it gets no broadcasts, and latestSocketOf
  // does not find it.
  if (!snapshotsHeld) sendSnapshot(*socket);
}

void Service::closed(const std::shared_ptr<HubSocket>& socket) {
  std::lock_guard lock(mutex);
  // The socket leaves the list first, so the check below sees only the others. If a device
  // reconnects before its old socket closes, the newer one keeps it online and no presence message
  // goes out.
  std::erase(sockets, socket);
  if (!deviceHasSocket(socket->deviceId, nullptr)) setOnline(socket->userId, socket->deviceId, false, nullptr);
}

void Service::sendSnapshot(HubSocket& socket) {
  const StandInAccounts::Account* account = accounts.find(socket.userId);
  nlohmann::json snapshot = {{"type", "directory_snapshot"},
                             {"devices", devicesJson(account ? account->devices : std::vector<CloudDevice>{})},
                             {"stun_servers", options.stunServers}};
  // The lock is held from here past the send, so no broadcast can reach the socket ahead of its
  // snapshot. An account that has been deleted gives an empty device list.
  socket.ready = true;
  socket.sendText(snapshot.dump());
}

void Service::broadcast(const std::string& userId, const nlohmann::json& message, const HubSocket* except) {
  std::string text = message.dump();
  for (const auto& socket : sockets) {
    if (socket->userId == userId && socket->ready && socket.get() != except) socket->sendText(text);
  }
}

void Service::setOnline(const std::string& userId, const std::string& deviceId, bool online, const HubSocket* except) {
  StandInAccounts::Account* account = accounts.find(userId);
  if (account == nullptr) return;
  for (CloudDevice& device : account->devices) {
    // A socket whose device is not registered matches nothing, so nothing changes and nobody is
    // told.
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

bool Service::deviceHasSocket(const std::string& deviceId, const HubSocket* except) const {
  return std::any_of(sockets.begin(), sockets.end(), [&](const std::shared_ptr<HubSocket>& socket) {
    return socket->deviceId == deviceId && socket.get() != except;
  });
}

std::shared_ptr<HubSocket> Service::latestSocketOf(const std::string& userId, const std::string& deviceId) const {
  // Searches from the newest socket back, so after a reconnect messages go to the new connection
  // even while the old one is still listed.
  for (auto it = sockets.rbegin(); it != sockets.rend(); ++it) {
    if ((*it)->userId == userId && (*it)->deviceId == deviceId && (*it)->ready) return *it;
  }
  return nullptr;
}

void Service::received(const std::shared_ptr<HubSocket>& socket, const std::string& text) {
  std::lock_guard lock(mutex);
  // Kept before parsing, so a test also sees malformed texts. Those, and messages of other types,
  // get no answer.
  receivedTexts[socket->deviceId].push_back(text);
  std::optional<nlohmann::json> message = parseJsonText(text);
  if (!message || !message->is_object()) return;
  std::string type = LooseJsonReader(*message).valueOr<std::string>("type", "");
  if (type == "ping") return socket->sendText(nlohmann::json{{"type", "pong"}}.dump());
  if (type == "connect_request") return routeOffer(socket, *message);
  if (type == "connect_answer") return forwardAnswer(socket, *message);
}

// Checks an offer, passes it to the host and acknowledges it to the viewer. The tests run in a
// fixed order, so a computer that is both offline and not hosting is reported as offline. A
// refusal goes to the viewer alone and leaves no offer behind.
void Service::routeOffer(const std::shared_ptr<HubSocket>& viewer, const nlohmann::json& message) {
  LooseJsonReader fields(message);
  std::string sessionId = fields.valueOr<std::string>("session_id", "");
  std::string targetId = fields.valueOr<std::string>("target_device_id", "");
  auto refuse = [&](const std::string& code, const std::string& text) {
    viewer->sendText(
        nlohmann::json{{"type", "connect_error"}, {"session_id", sessionId}, {"code", code}, {"message", text}}.dump());
  };
  if (sessionId.empty() || targetId.empty()) return refuse("bad_request", "The connection request is incomplete.");
  const StandInAccounts::Account* account = accounts.find(viewer->userId);
  // Points into the account's device list; it stays good to the end because the lock keeps the
  // list from changing.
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
  // Copied only when the viewer sent them, so the host can tell a missing field from an empty one.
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
    // The forger has a random key of its own, so its grants are well formed and name the right
    // session, but do not verify under the relay's signer.
    const RelayTokenSigner forger;
    const RelayTokenSigner& signer = options.relayGrantsForged ? forger : relay->signer();
    // Both grants share the session and expiry and differ in the role, which the signature covers,
    // so neither can be turned into the other.
    incoming["relay"] = signer.grant(relay->endpoint(), sessionId, "host", expiry);
    ack["relay"] = signer.grant(relay->endpoint(), sessionId, "viewer", expiry);
  }
  // Remembered so that the answer finds its way back. A second offer with the same session id
  // replaces the first.
  offers[sessionId] = Offer{viewer->userId, viewer->deviceId, targetId, viewer};
  host->sendText(incoming.dump());
  if (acksAfterAnswers) {
    // Waits for forwardAnswer. If no answer comes, the viewer never gets this acknowledgement.
    heldAcks[sessionId] = ack.dump();
  } else {
    viewer->sendText(ack.dump());
  }
}

void Service::forwardAnswer(const std::shared_ptr<HubSocket>& host, const nlohmann::json& message) {
  LooseJsonReader fields(message);
  auto offer = offers.find(fields.valueOr<std::string>("session_id", ""));
  // Only the device the offer was sent to, in the same account, may answer it; other answers are
  // dropped without a reply. The offer stays stored, so a second answer from that device is
  // forwarded too.
  if (offer == offers.end() || offer->second.userId != host->userId || offer->second.hostDeviceId != host->deviceId)
    return;
  nlohmann::json answer = {{"type", "connect_answer"},
                           {"session_id", offer->first},
                           {"host_device_id", host->deviceId},
                           {"candidates", fields.valueOr<nlohmann::json>("candidates", nlohmann::json::array())},
                           {"accepted", fields.valueOr<bool>("accepted", true)}};
  if (std::optional<std::string> reason = fields.get<std::string>("reason")) answer["reason"] = *reason;
  std::shared_ptr<HubSocket> viewer = offer->second.viewer.lock();
  // When the offering socket object is gone, the answer goes to the newest ready socket of the
  // same viewer device. With none open it is dropped.
  if (!viewer) viewer = latestSocketOf(offer->second.userId, offer->second.viewerDeviceId);
  if (!viewer) return;
  viewer->sendText(answer.dump());
  if (auto ack = heldAcks.find(offer->first); ack != heldAcks.end()) {
    // Comes after the answer on purpose, so the viewer sees the two in reversed order. It is
    // erased, so a second answer does not repeat it.
    viewer->sendText(ack->second);
    heldAcks.erase(ack);
  }
}

StandInCloud::StandInCloud() : StandInCloud(Options{}) {}

// Builds the parts in the order they depend on each other: the certificate goes into the server's
// options, the service keeps a bare pointer to the relay, and the server's handler keeps a bare
// pointer to the service.
StandInCloud::StandInCloud(Options options) : options_(std::move(options)) {
  testweb::TestWebServer::Options web;
  web.listenIp = options_.listenIp;
  web.netns = options_.netns;
  web.port = options_.port;
  if (options_.tls) {
    authority_ = std::make_unique<testweb::TestCertificateAuthority>();
    testweb::TestCertificateAuthority::Issued issued = authority_->issueServerCertificate(options_.certificateHosts);
    web.tls = testweb::TestWebServer::Certificate{issued.certificatePem, issued.privateKeyPem};
  }
  if (options_.relay) {
    relay_ = std::make_unique<StandInRelay>(
        RelayTokenSigner(),
        StandInRelay::Options{options_.relayListenIp.empty() ? options_.listenIp : options_.relayListenIp,
                              options_.relayListenIp.empty() ? options_.netns : options_.relayNetns, 0,
                              std::chrono::seconds(120)});
  }
  service_ = std::make_unique<Service>(options_, relay_.get());
  web_ = std::make_unique<testweb::TestWebServer>(
      web, [service = service_.get()](WebRequest request, std::shared_ptr<WebExchange> exchange) {
        service->arrive(std::move(request), std::move(exchange));
      });
  service_->web = web_.get();
  // Read back from the server, so baseUrl() names the port really in use.
  port_ = web_->port();
}

StandInCloud::~StandInCloud() {
  web_->stop();
  // What the service still holds of the connections goes before the server.
  {
    std::lock_guard lock(service_->mutex);
    // Held requests are let go without an answer, and with them their shares in the exchanges.
    service_->held.clear();
    service_->sockets.clear();
  }
  // The server goes while the service still exists, because its handler points to the service. The
  // lock has been released before this.
  web_.reset();
}

std::string StandInCloud::baseUrl() const {
  return std::string(options_.tls ? "https://" : "http://") + options_.listenIp + ":" + std::to_string(port_) +
         options_.basePath;
}

// Leaves out the base path, as handleProviderPage matches the raw path.
std::string StandInCloud::googleAuthorizationEndpoint() const {
  return std::string(options_.tls ? "https://" : "http://") + options_.listenIp + ":" + std::to_string(port_) +
         "/o/oauth2/v2/auth";
}

std::string StandInCloud::googleTokenEndpoint() const {
  return std::string(options_.tls ? "https://" : "http://") + options_.listenIp + ":" + std::to_string(port_) +
         "/token";
}

void StandInCloud::changeIdentityProviders(const std::function<void(StandInIdentityProviders&)>& change) {
  std::lock_guard lock(service_->mutex);
  // Runs under the lock, so the callback must not call methods of this object that take it; that
  // would block for good.
  change(service_->identityProviders);
}

int StandInCloud::googleTokenRequests() const {
  std::lock_guard lock(service_->mutex);
  return service_->identityProviders.googleTokenRequests;
}

// Empty without TLS, when no authority was made.
std::string StandInCloud::authorityPem() const { return authority_ ? authority_->certificatePem() : std::string(); }

CloudAuthResponse StandInCloud::createAccount(const std::string& email, const std::string& password,
                                              const std::optional<std::string>& name) {
  std::lock_guard lock(service_->mutex);
  std::optional<CloudAuthResponse> created = service_->accounts.create(email, password, name);
  // A duplicate here is a mistake in the test and throws, while the same case over HTTP answers
  // 409.
  if (!created) throw std::invalid_argument("stand-in cloud: the account exists already");
  return *created;
}

std::vector<CloudDevice> StandInCloud::devicesOf(const std::string& userId) const {
  std::lock_guard lock(service_->mutex);
  const StandInAccounts::Account* account = service_->accounts.find(userId);
  return account ? account->devices : std::vector<CloudDevice>{};
}

void StandInCloud::expireAccessTokens() {
  std::lock_guard lock(service_->mutex);
  // Sockets that are already open stay open, since the token is checked only at the upgrade.
  service_->accounts.expireAccessTokens();
}

void StandInCloud::setStunServers(std::vector<std::string> servers) {
  std::lock_guard lock(service_->mutex);
  // Shows in later snapshots and /v1/me replies; sockets that have their snapshot are not told.
  service_->options.stunServers = std::move(servers);
}

void StandInCloud::failRoute(const std::string& method, const std::string& path, unsigned status,
                             const std::string& message, int times, std::optional<std::string> rawBody) {
  std::lock_guard lock(service_->mutex);
  service_->failures.push_back(
      Service::Failure{method, path, status, rawBody.value_or(errorReply(status, message).body), times});
}

void StandInCloud::clearFailures() {
  std::lock_guard lock(service_->mutex);
  service_->failures.clear();
}

void StandInCloud::addLatency(const std::string& method, const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard lock(service_->mutex);
  // Applies to requests that reach the delay step from now on, including held ones released later.
  service_->latencies.push_back(Service::Latency{method, path, delay});
}

void StandInCloud::holdRoute(const std::string& method, const std::string& path) {
  std::lock_guard lock(service_->mutex);
  // Affects only requests that arrive from now on. Holding the same route twice is one hold, as
  // holds is a set.
  service_->holds.emplace(method, path);
}

void StandInCloud::releaseRoute(const std::string& method, const std::string& path) {
  std::vector<Service::Held> released;
  {
    std::lock_guard lock(service_->mutex);
    service_->holds.erase({method, path});
    for (auto it = service_->held.begin(); it != service_->held.end();) {
      if (it->method == method && routeMatches(path, it->path)) {
        released.push_back(std::move(*it));
        it = service_->held.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The requests resume in the order they arrived, on the server's thread and outside the lock,
  // which they take again themselves. Latencies and failures still apply to them.
  for (Service::Held& request : released) web_->after(std::chrono::milliseconds(0), std::move(request.resume));
}

int StandInCloud::heldCount(const std::string& method, const std::string& path) const {
  std::lock_guard lock(service_->mutex);
  return static_cast<int>(std::count_if(
      service_->held.begin(), service_->held.end(),
      [&](const Service::Held& request) { return request.method == method && routeMatches(path, request.path); }));
}

std::vector<StandInCloud::RecordedRequest> StandInCloud::requests() const {
  std::lock_guard lock(service_->mutex);
  return service_->records;
}

int StandInCloud::requestCount(const std::string& method, const std::string& path) const {
  std::lock_guard lock(service_->mutex);
  return static_cast<int>(std::count_if(
      service_->records.begin(), service_->records.end(),
      [&](const RecordedRequest& request) { return request.method == method && routeMatches(path, request.path); }));
}

void StandInCloud::clearRequests() {
  std::lock_guard lock(service_->mutex);
  service_->records.clear();
}

void StandInCloud::dropSockets() {
  std::lock_guard lock(service_->mutex);
  // The entries stay listed until closed() runs for each, so openSockets may still count them
  // right after this call.
  for (const auto& socket : service_->sockets) socket->drop();
}

void StandInCloud::dropSocketsOf(const std::string& deviceId) {
  std::lock_guard lock(service_->mutex);
  for (const auto& socket : service_->sockets)
    if (socket->deviceId == deviceId) socket->drop();
}

void StandInCloud::sendRaw(const std::string& deviceId, const std::string& text) {
  std::lock_guard lock(service_->mutex);
  // Unlike broadcast, this also reaches sockets that are not ready, and the text goes out
  // unchecked, so malformed messages can be tested.
  for (const auto& socket : service_->sockets)
    if (socket->deviceId == deviceId) socket->sendText(text);
}

void StandInCloud::sendBinary(const std::string& deviceId, const std::string& bytes) {
  std::lock_guard lock(service_->mutex);
  for (const auto& socket : service_->sockets)
    if (socket->deviceId == deviceId) socket->sendBinary(bytes);
}

void StandInCloud::holdSnapshots() {
  std::lock_guard lock(service_->mutex);
  service_->snapshotsHeld = true;
}

void StandInCloud::releaseSnapshots() {
  std::lock_guard lock(service_->mutex);
  service_->snapshotsHeld = false;
  // Snapshots are built now and show the devices as they are at release, not as they were when the
  // socket opened.
  for (const auto& socket : service_->sockets)
    if (!socket->ready) service_->sendSnapshot(*socket);
}

void StandInCloud::acknowledgeOffersAfterAnswers(bool after) {
  std::lock_guard lock(service_->mutex);
  // Switching this off does not send acknowledgements already held; they still wait for their
  // answers.
  service_->acksAfterAnswers = after;
}

std::vector<std::string> StandInCloud::receivedFrom(const std::string& deviceId) const {
  std::lock_guard lock(service_->mutex);
  auto entry = service_->receivedTexts.find(deviceId);
  return entry == service_->receivedTexts.end() ? std::vector<std::string>{} : entry->second;
}

int StandInCloud::openSockets(const std::string& deviceId) const {
  std::lock_guard lock(service_->mutex);
  // Counts sockets still waiting for their snapshot as well.
  return static_cast<int>(std::count_if(service_->sockets.begin(), service_->sockets.end(),
                                        [&](const auto& socket) { return socket->deviceId == deviceId; }));
}

}  // namespace varnox::testcloud
