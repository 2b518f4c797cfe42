// The account manager's state, its REST requests with the token refresh, the
// account refresh, and the steps that start and end a cloud session.

#include <algorithm>

#include "cloud/BrowserWebAuthSession.hpp"
#include "cloud/CloudAddresses.hpp"
#include "cloud/CloudError.hpp"
#include "cloud/VarnoxAccountManager.hpp"
#include "core/cloud/VarnoxCloudConfig.hpp"
#include "core/codec/JsonText.hpp"
#include "platform/base/Check.hpp"
#include "platform/http/BeastHttpClient.hpp"

namespace varnox {

using platform::HttpResponse;
using platform::Outcome;

// Everyone who needs new tokens while one refresh runs waits for that one.
struct VarnoxAccountManager::RefreshFlight {
  // The first entry belongs to the caller that started the refresh; later callers are appended and
  // answered in that order.
  std::vector<std::function<void(bool)>> waiters;
};

// Fields not assigned here, such as the request timeouts and the Apple listener's limits, keep the
// defaults of the struct. The keychain and the interfaces are held as plain pointers, so they must
// outlive the manager.
VarnoxAccountManager::Environment VarnoxAccountManager::Environment::production(platform::MainExecutor& main) {
  Environment environment;
  environment.main = &main;
  environment.keychain = &KeychainStore::shared();
  environment.apiBaseURL = VarnoxCloudConfig::apiBaseURL();
  environment.defaultStunServer = VarnoxCloudConfig::defaultStunServer();
  environment.http = std::make_shared<platform::BeastHttpClient>();
  environment.webSockets = std::make_shared<platform::WebSocketClient>();
  environment.timers = std::make_shared<DispatchCloudTimers>();
  environment.interfaces = &platform::InterfaceEnumerator::system();
  environment.device = DeviceDescription::thisMachine();
  environment.mediaUdpPort = VarnoxCloudConfig::defaultUdpPort;
  environment.google = GoogleOAuthSettings::production();
  // The process-wide session, which the program's instance channel feeds.
  environment.webAuth = std::shared_ptr<WebAuthSession>(std::shared_ptr<void>(), &BrowserWebAuthSession::shared());
  environment.browser = std::make_shared<platform::XdgBrowserOpener>();
  return environment;
}

VarnoxAccountManager& VarnoxAccountManager::shared(platform::MainExecutor& main) {
  // Never released: late completions on other threads may still look for it
  // while the process exits.
  static auto* instance = new std::shared_ptr<VarnoxAccountManager>(create(Environment::production(main)));
  // The executor is used for construction on the first call alone; a later call with a different
  // one fails this check.
  VARNOX_CHECK((*instance)->env_.main == &main);
  return **instance;
}

std::shared_ptr<VarnoxAccountManager> VarnoxAccountManager::create(Environment environment) {
  // The constructor is private, which rules out make_shared. The shared_ptr must also own the
  // object before onMain or later can work, because both rely on weak_from_this(); the constructor
  // therefore must not start anything that completes through them.
  return std::shared_ptr<VarnoxAccountManager>(new VarnoxAccountManager(std::move(environment)));
}

// The observables are declared before env_, so they are initialised from the parameter before it
// is moved away; mainLink_ comes after env_ and reads the moved-to copy. Changing the member order
// in the class would break this. The main executor must be set, as it is dereferenced here ahead
// of the check in the body.
VarnoxAccountManager::VarnoxAccountManager(Environment environment)
    : user(*environment.main),
      devices(*environment.main),
      stunServers(*environment.main, {environment.defaultStunServer}),
      wsConnected(*environment.main, false),
      isBusy(*environment.main, false),
      lastError(*environment.main),
      env_(std::move(environment)),
      mainLink_(std::make_shared<MainLink>(*env_.main)) {
  VARNOX_CHECK(env_.keychain != nullptr && env_.http && env_.webSockets && env_.timers && env_.interfaces != nullptr);
  localDeviceId_ = env_.keychain->loadOrCreateClientIdentity().clientId;
  restoreFromKeychain();
}

VarnoxAccountManager::~VarnoxAccountManager() {
  // No shared_ptr owns the manager any more, so completions already queued fail to lock their weak
  // pointer and do nothing. Both loops are cancelled before the socket they serve is closed.
  mainLink_->close();
  if (pingTask_) pingTask_->cancel();
  if (wsLoopTask_) wsLoopTask_->cancel();
  if (wsTask_) wsTask_->close();
}

// The tokens and the user are restored independently. If a token is stored but the user record is
// missing or does not decode, the token is held in memory while isSignedIn() stays false.
void VarnoxAccountManager::restoreFromKeychain() {
  accessToken_ = env_.keychain->loadString(accessTokenItem);
  refreshToken_ = env_.keychain->loadString(refreshTokenItem);
  // A record that does not decode is left in place; the next sign-in overwrites it.
  if (std::optional<Bytes> stored = env_.keychain->loadData(userItem)) {
    std::string text(stored->begin(), stored->end());
    if (std::optional<CloudUser> restored = decodeJsonText<CloudUser>(text)) user.set(std::move(*restored));
  }
}

bool VarnoxAccountManager::isSignedIn() const { return accessToken_.has_value() && user.get().has_value(); }

void VarnoxAccountManager::later(Done done) {
  if (!done) return;
  // Posting makes sure that the completion runs after the calling operation has returned, even
  // when there was nothing to wait for.
  mainLink_->post([weak = weak_from_this(), done = std::move(done)] {
    if (auto self = weak.lock()) done();
  });
}

void VarnoxAccountManager::sendRequest(std::string method, std::string path, std::optional<nlohmann::json> body,
                                       bool auth, bool allowRefreshRetry,
                                       std::function<void(Outcome<std::string>)> done) {
  platform::HttpRequest request;
  // The method and the path are copied into the request because the completion below keeps the
  // originals for a possible second attempt.
  request.method = method;
  // A base that is no URL reaches the client as it is and fails there as an invalid address.
  request.url = CloudAddresses::restUrl(env_.apiBaseURL, path).value_or(env_.apiBaseURL + path);
  request.timeout = env_.requestTimeout;
  request.idleTimeout = env_.requestIdleTimeout;
  // Without a held token the request still goes out, just without the header; a 401 in reply then
  // leads to the token refresh in onReply.
  if (auth && accessToken_) request.headers.emplace_back("Authorization", "Bearer " + *accessToken_);
  if (body) {
    std::optional<std::string> text = dumpJsonText(*body);
    if (!text) {
      // Nothing has been sent, but the failure is still delivered through later, so `done` does
      // not run inside the caller's own call.
      return later([done] { done(Outcome<std::string>::failure(std::make_exception_ptr(unwritableBodyError()))); });
    }
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(*text);
  }
  env_.http->send(
      std::move(request),
      onMain<Outcome<HttpResponse>>([method = std::move(method), path = std::move(path), body = std::move(body), auth,
                                     allowRefreshRetry,
                                     done = std::move(done)](VarnoxAccountManager& self, Outcome<HttpResponse> reply) {
        // The unserialised body travels along with the rest, so that onReply can send the same
        // request again after a refresh.
        self.onReply(method, path, body, auth, allowRefreshRetry, std::move(reply), done);
      }));
}

void VarnoxAccountManager::onReply(std::string method, std::string path, std::optional<nlohmann::json> body, bool auth,
                                   bool allowRefreshRetry, Outcome<HttpResponse> reply,
                                   std::function<void(Outcome<std::string>)> done) {
  // A request that got no reply fails with the transport's own error.
  if (!reply.ok()) return done(Outcome<std::string>::failure(reply.error()));
  HttpResponse& response = reply.get();
  if (response.status >= 200 && response.status <= 299) {
    return done(Outcome<std::string>::success(std::move(response.body)));
  }
  // The refresh request is sent with auth off and so cannot enter this branch; if it did, its own
  // 401 would make it wait for itself. A repeated request has allowRefreshRetry off, which limits
  // the cycle to one refresh and one repeat.
  if (response.status == 401 && auth && allowRefreshRetry) {
    std::string message = serverMessage(response.body).value_or("");
    // This 401 is about the password the user typed, not about the access token. New tokens would
    // not change the answer, so the server's message is handed on at once.
    if (message.find("Current password is incorrect") != std::string::npos) {
      return done(Outcome<std::string>::failure(std::make_exception_ptr(cloudError(401, message))));
    }
    // The error is built now, from the reply at hand, because it is what the caller gets if the
    // refresh fails.
    auto refused = std::make_exception_ptr(replyStatusError(401, response.body));
    return tryRefreshTokens([this, method = std::move(method), path = std::move(path), body = std::move(body), refused,
                             done = std::move(done)](bool renewed) mutable {
      if (!renewed) return done(Outcome<std::string>::failure(refused));
      // Built afresh, so it carries the new access token; its outcome is final.
      sendRequest(std::move(method), std::move(path), std::move(body), true, false, std::move(done));
    });
  }
  done(Outcome<std::string>::failure(std::make_exception_ptr(replyStatusError(response.status, response.body))));
}

void VarnoxAccountManager::tryRefreshTokens(std::function<void(bool)> done) {
  // Several requests can meet a 401 at the same time; they share one refresh, so the refresh token
  // is sent once and all of them learn the same result.
  if (refreshInFlight_) return refreshInFlight_->waiters.push_back(std::move(done));
  if (!refreshToken_) {
    return later([done = std::move(done)] { done(false); });
  }
  auto flight = std::make_shared<RefreshFlight>();
  flight->waiters.push_back(std::move(done));
  // Stored before the request goes out, so that no second caller can start another.
  refreshInFlight_ = flight;
  // Both are remembered for comparison when the reply arrives. The epoch reveals a sign-out in
  // between, the token text a different sign-in that replaced the tokens without one.
  std::string carried = *refreshToken_;
  std::uint64_t epoch = signInEpoch_;
  sendRequest("POST", "/v1/auth/refresh", nlohmann::json{{"refresh_token", carried}}, false, true,
              [this, flight, carried, epoch](Outcome<std::string> reply) {
                // After a sign-out another flight may already be stored here, and a late reply to
                // the old one must not remove it.
                if (refreshInFlight_ == flight) refreshInFlight_.reset();
                bool renewed = false;
                // New tokens count only for the sign-in that asked for them:
                // not after a sign-out, not after another sign-in.
                if (reply.ok() && epoch == signInEpoch_ && refreshToken_ == carried) {
                  std::optional<nlohmann::json> parsed = parseJsonText(reply.get());
                  std::optional<CloudAuthResponse> response;
                  // A reply of plain null is valid JSON but carries no tokens, so it counts as a
                  // failed refresh.
                  if (parsed && !parsed->is_null()) response = tryDecodeJson<CloudAuthResponse>(*parsed);
                  if (response) {
                    applyAuth(*response);
                    renewed = true;
                  }
                }
                // The waiters are called on failure too, and also when a sign-out has dropped the
                // flight, so none is left hanging. The flight is no longer the stored one by now,
                // so a waiter that asks for another refresh starts a new one instead of growing
                // this list.
                std::vector<std::function<void(bool)>> waiters = std::move(flight->waiters);
                for (auto& waiter : waiters) waiter(renewed);
              });
}

// Both tokens are replaced together, in memory first and then in the keychain. tryRefreshTokens
// compares the held refresh token with the one it sent, so a change made here also invalidates a
// refresh still under way.
void VarnoxAccountManager::applyAuth(const CloudAuthResponse& response) {
  user.set(response.user);
  accessToken_ = response.access_token;
  refreshToken_ = response.refresh_token;
  // The tokens in memory stay in force when the keychain refuses them.
  env_.keychain->saveString(response.access_token, accessTokenItem);
  env_.keychain->saveString(response.refresh_token, refreshTokenItem);
  // A user that cannot be written as JSON leaves the stored record as it was.
  if (std::optional<std::string> encoded = dumpJsonText(response.user.toJson())) {
    env_.keychain->saveData(asBytes(*encoded), userItem);
  }
}

// Updates the observable state alone; neither the tokens nor the keychain's user record change.
void VarnoxAccountManager::applyMe(const CloudMeResponse& me) {
  user.set(me.user);
  devices.set(me.devices);
  if (!me.stun_servers.empty()) stunServers.set(me.stun_servers);
}

void VarnoxAccountManager::refreshMe(Done done) {
  if (!isSignedIn()) return later(std::move(done));
  // Shared by all the paths below, so `done` runs once whichever is taken, and an empty `done` is
  // allowed.
  auto finish = [done = std::move(done)] {
    if (done) done();
  };
  std::uint64_t epoch = signInEpoch_;
  // A reply that arrives after a sign-out changes nothing.
  getJSON<CloudMeResponse>("/v1/me", [this, epoch, finish](Outcome<CloudMeResponse> first) {
    if (epoch != signInEpoch_) return finish();
    if (first.ok()) {
      applyMe(first.get());
      return finish();
    }
    std::exception_ptr failure = first.error();
    // Any failure leads here, for example a 500 or a reply that does not decode, not just a
    // refused token. A successful refresh earns one more attempt.
    tryRefreshTokens([this, epoch, finish, failure](bool renewed) {
      if (epoch != signInEpoch_) return finish();
      if (!renewed) {
        // Reports the failure of the account request, not that of the refresh.
        lastError.set(failureMessage(failure));
        return finish();
      }
      getJSON<CloudMeResponse>("/v1/me", [this, epoch, finish](Outcome<CloudMeResponse> second) {
        // The epoch is compared again because a sign-out may have happened during this second
        // wait.
        if (epoch == signInEpoch_ && second.ok()) applyMe(second.get());
        finish();
      });
    });
  });
}

void VarnoxAccountManager::clearSignIn() {
  disconnectWebSocket();
  // Replies that captured the earlier value now see a mismatch and leave the cleared state alone.
  ++signInEpoch_;
  // Dropped so that a later sign-in does not join a refresh made for the old account; the old one
  // still answers its own waiters, with false.
  refreshInFlight_.reset();
  user.set(std::nullopt);
  devices.set({});
  accessToken_.reset();
  refreshToken_.reset();
  // Keeps the key and resets the rest, since what the cloud acknowledged for this account says
  // nothing about the next one.
  hostFlag_ = FlagState{hostFlag_.key};
  accessPinFlag_ = FlagState{accessPinFlag_.key};
  env_.keychain->deleteItem(accessTokenItem);
  env_.keychain->deleteItem(refreshTokenItem);
  env_.keychain->deleteItem(userItem);
}

void VarnoxAccountManager::signOut(Done done) {
  // Taken before clearSignIn erases it, because the logout request has to carry it.
  std::optional<std::string> remembered = refreshToken_;
  clearSignIn();
  // Without a refresh token there is nothing to name to the cloud, so the local sign-out is all
  // that happens.
  if (!remembered) return later(std::move(done));
  // Signed out already; what the cloud says to this changes nothing.
  postJSON<nlohmann::json>("/v1/auth/logout", nlohmann::json{{"refresh_token", *remembered}}, false,
                           [done = std::move(done)](Outcome<nlohmann::json>) {
                             if (done) done();
                           });
}

void VarnoxAccountManager::syncDeviceAndConnect(Done done) {
  if (!isSignedIn()) return later(std::move(done));
  // The steps run strictly in turn: registering first lets the directory fetched next include this
  // device. refreshMe completes on failure as well, so a failed account request does not keep the
  // socket from being opened.
  registerOrUpdateThisDevice([this, done = std::move(done)] {
    refreshMe([this, done] {
      connectWebSocket();
      if (done) done();
    });
  });
}

void VarnoxAccountManager::startIfSignedIn(Done done) {
  // Relies on what the constructor restored from the keychain, so it can be called right after
  // create.
  if (!isSignedIn()) return later(std::move(done));
  syncDeviceAndConnect(std::move(done));
}

}  // namespace varnox
