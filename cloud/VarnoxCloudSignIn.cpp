// Signing in and out of the cloud account: e-mail and password, the account
// operations, and the identity providers (Google through the browser session
// with PKCE, Apple through its start page and a loopback listener).

#include "cloud/CloudAddresses.hpp"
#include "cloud/VarnoxAccountManager.hpp"
#include "core/codec/Base64.hpp"
#include "core/codec/JsonText.hpp"
#include "core/codec/LooseJsonReader.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "platform/text/UnicodeText.hpp"

namespace varnox {

using platform::Outcome;

namespace {

// Obtains credentials from a form or an identity provider, trades them for the cloud's tokens, and
// runs the operations on an account that is signed in. The sign-in paths meet in completeSignIn,
// which decodes the reply, applies it and then syncs the device and its connection. They share
// signInEpoch_: each notes its value at the start and drops a reply that finds another one.
// Provider flows first fetch an identity token, through a browser session or a loopback listener,
// and only then call the cloud. Errors made here carry code 400.
std::exception_ptr signInError(const std::string& message) { return std::make_exception_ptr(cloudError(400, message)); }

}  // namespace

// Marks the manager busy, clears the last error and returns the callback that ends the busy state.
// Each path of the operation must end in that callback, or isBusy stays true. It clears the flag
// before calling finished, so the caller can start the next operation from there; an empty
// finished is allowed.
VarnoxAccountManager::Finished VarnoxAccountManager::busyUntilDone(Finished finished) {
  isBusy.set(true);
  lastError.set(std::nullopt);
  return [this, finished = std::move(finished)](std::exception_ptr failure) {
    isBusy.set(false);
    if (finished) finished(failure);
  };
}

// The epoch is the one noted when the sign-in began. If it began at 4 and the reply finds 5, the
// tokens are discarded and the caller gets an error. A failed or undecodable reply is reported
// first, whatever the epoch.
void VarnoxAccountManager::completeSignIn(std::uint64_t epoch, Outcome<std::string> reply, Finished finished) {
  Outcome<CloudAuthResponse> response = decodedReply<CloudAuthResponse>(std::move(reply));
  if (!response.ok()) return finished(response.error());
  // A sign-out since the sign-in began wins: its reply signs nobody in.
  if (epoch != signInEpoch_) return finished(signInError("Signed out before the sign-in completed."));
  // The tokens must be in place before the sync, whose requests and socket depend on them. The
  // sync's callback carries no error, so from here on the sign-in counts as successful.
  applyAuth(response.get());
  syncDeviceAndConnect([finished] { finished(nullptr); });
}

void VarnoxAccountManager::registerEmail(const std::string& email, const std::string& password,
                                         const std::optional<std::string>& name, Finished finished) {
  Finished done = busyUntilDone(std::move(finished));
  // Only the e-mail is trimmed; the password goes out exactly as typed, since spaces may belong to
  // it.
  nlohmann::json body = {{"email", std::string(platform::trimWhiteSpace(email))}, {"password", password}};
  if (name) {
    // A name of "  Ann " is sent as "Ann", and one made only of spaces is left out of the body.
    std::string trimmed(platform::trimWhiteSpace(*name));
    if (!trimmed.empty()) body["name"] = trimmed;
  }
  // The first flag is false on the requests that sign somebody in and true on those that act on
  // the account already signed in.
  sendRequest("POST", "/v1/auth/register", std::move(body), false, true,
              [this, epoch = signInEpoch_, done](Outcome<std::string> reply) {
                completeSignIn(epoch, std::move(reply), done);
              });
}

void VarnoxAccountManager::loginEmail(const std::string& email, const std::string& password, Finished finished) {
  Finished done = busyUntilDone(std::move(finished));
  nlohmann::json body = {{"email", std::string(platform::trimWhiteSpace(email))}, {"password", password}};
  sendRequest("POST", "/v1/auth/login", std::move(body), false, true,
              [this, epoch = signInEpoch_, done](Outcome<std::string> reply) {
                completeSignIn(epoch, std::move(reply), done);
              });
}

// Changes the password and takes over any tokens in the reply. It does not touch isBusy, and it
// calls finished unchecked, so the callback must not be empty. A current password that is missing
// or empty is left out of the request.
void VarnoxAccountManager::setPassword(const std::string& password, const std::optional<std::string>& currentPassword,
                                       Finished finished) {
  nlohmann::json body = {{"password", password}};
  if (currentPassword && !currentPassword->empty()) body["current_password"] = *currentPassword;
  sendRequest("POST", "/v1/auth/password", std::move(body), true, true,
              [this, epoch = signInEpoch_, finished = std::move(finished)](Outcome<std::string> reply) {
                if (!reply.ok()) return finished(reply.error());
                std::optional<nlohmann::json> tokens = parseJsonText(reply.get());
                // Tokens are optional: a reply that is no JSON object still counts as success and
                // goes on to the refresh. The epoch check keeps a late reply from writing its
                // tokens over those of a newer sign-in.
                if (epoch == signInEpoch_ && tokens && tokens->is_object()) {
                  LooseJsonReader fields(*tokens);
                  std::optional<std::string> access = fields.get<std::string>("access_token");
                  std::optional<std::string> refresh = fields.get<std::string>("refresh_token");
                  // Each token is stored on its own, in memory and in the keychain, so a missing
                  // or empty one leaves the old value standing.
                  if (access && !access->empty()) {
                    accessToken_ = *access;
                    env_.keychain->saveString(*access, accessTokenItem);
                  }
                  if (refresh && !refresh->empty()) {
                    refreshToken_ = *refresh;
                    env_.keychain->saveString(*refresh, refreshTokenItem);
                    // The socket presents its access token only when it opens, so it is reopened
                    // to use the new one. This has to come after the access token was stored
                    // above.
                    connectWebSocket();
                  }
                }
                refreshMe([finished] { finished(nullptr); });
              });
}

// A failed request leaves the sign-in untouched. After a success the local sign-in is cleared
// before done runs, so the caller already finds the signed-out state.
void VarnoxAccountManager::deleteAccount(Finished finished) {
  Finished done = busyUntilDone(std::move(finished));
  sendRequest("DELETE", "/v1/auth/account", std::nullopt, true, true,
              [this, epoch = signInEpoch_, done](Outcome<std::string> reply) {
                if (!reply.ok()) return done(reply.error());
                // Only the account that was deleted is signed out here.
                if (epoch == signInEpoch_) clearSignIn();
                done(nullptr);
              });
}

// Takes an identity token the caller already has. Unlike the Apple web path below, it sends an
// authorization code or name that is present even when it is empty.
void VarnoxAccountManager::signInWithOAuth(const std::string& provider, const std::string& idToken,
                                           const std::optional<std::string>& authorizationCode,
                                           const std::optional<std::string>& name, Finished finished) {
  Finished done = busyUntilDone(std::move(finished));
  nlohmann::json body = {{"provider", provider}, {"id_token", idToken}};
  if (authorizationCode) body["authorization_code"] = *authorizationCode;
  if (name) body["name"] = *name;
  sendRequest("POST", "/v1/auth/oauth", std::move(body), false, true,
              [this, epoch = signInEpoch_, done](Outcome<std::string> reply) {
                completeSignIn(epoch, std::move(reply), done);
              });
}

// Leaves isBusy alone; linkGoogle and linkAppleWeb wrap their callback before they come here. It
// needs a callback that is not empty.
void VarnoxAccountManager::linkOAuth(const std::string& provider, const std::string& idToken,
                                     const std::optional<std::string>& authorizationCode, Finished finished) {
  nlohmann::json body = {{"provider", provider}, {"id_token", idToken}};
  if (authorizationCode) body["authorization_code"] = *authorizationCode;
  sendRequest("POST", "/v1/auth/link-oauth", std::move(body), true, true,
              [this, finished = std::move(finished)](Outcome<std::string> reply) {
                if (!reply.ok()) return finished(reply.error());
                // The account's linked methods come back with the refresh.
                refreshMe([finished] { finished(nullptr); });
              });
}

void VarnoxAccountManager::runWebAuthSession(const std::string& url, const std::string& callbackScheme,
                                             WebAuthSession::Completion done) {
  // A session that completes after this manager is gone reaches nobody.
  WebAuthSession::Completion completion = [weak = weak_from_this(), done](Outcome<std::string> callback) {
    // The lock also keeps the manager alive while done runs, which matters because the callbacks
    // passed in hold a plain this.
    auto self = weak.lock();
    if (!self) return;
    // A successful outcome with an empty URL is how a cancelled session shows itself, so it is
    // turned into an error here.
    if (callback.ok() && callback.get().empty())
      return done(Outcome<std::string>::failure(signInError("Google sign-in was cancelled.")));
    done(std::move(callback));
  };
  // A missing web session and one that refuses to start end the same way. The completion holds a
  // copy of done, which leaves this one usable after the completion has been moved away.
  if (!env_.webAuth || !env_.webAuth->start(url, callbackScheme, std::move(completion))) {
    later([done] { done(Outcome<std::string>::failure(signInError("Failed to start Google sign-in session."))); });
  }
}

void VarnoxAccountManager::cancelWebAuthSession() {
  if (env_.webAuth) env_.webAuth->cancel();
}

// Runs three steps: the browser session, reading the code from the callback URL, and the exchange
// of that code for an identity token. The flow object throws, while callers expect an Outcome, so
// each step catches and passes the exception on as a failure.
void VarnoxAccountManager::acquireGoogleIdToken(std::function<void(Outcome<std::string>)> done) {
  std::shared_ptr<GoogleOAuthFlow> flow;
  try {
    flow = std::make_shared<GoogleOAuthFlow>(env_.google);
  } catch (...) {
    return later([done, failure = std::current_exception()] { done(Outcome<std::string>::failure(failure)); });
  }
  // The flow is shared with the callback because PKCE ties the token request to the authorization
  // request: a second flow object would not match the code that comes back.
  runWebAuthSession(flow->authorizationUrl(), flow->callbackScheme(),
                    [this, flow, done](Outcome<std::string> callback) {
                      if (!callback.ok()) return done(Outcome<std::string>::failure(callback.error()));
                      std::string code;
                      try {
                        code = flow->codeFrom(callback.get());
                      } catch (...) {
                        return done(Outcome<std::string>::failure(std::current_exception()));
                      }
                      env_.http->send(flow->tokenRequest(code),
                                      onMain<Outcome<platform::HttpResponse>>(
                                          [done](VarnoxAccountManager&, Outcome<platform::HttpResponse> reply) {
                                            if (!reply.ok()) return done(Outcome<std::string>::failure(reply.error()));
                                            std::optional<std::string> token;
                                            // The exception is kept and reported after the try
                                            // block. Calling done inside the block would let an
                                            // exception thrown by done itself pass for a bad token
                                            // and call done a second time.
                                            std::exception_ptr failure;
                                            try {
                                              token = GoogleOAuthFlow::idTokenFrom(reply.get());
                                            } catch (...) {
                                              failure = std::current_exception();
                                            }
                                            if (!token) return done(Outcome<std::string>::failure(failure));
                                            done(Outcome<std::string>::success(std::move(*token)));
                                          }));
                    });
}

void VarnoxAccountManager::signInWithGoogle(Finished finished) {
  Finished done = busyUntilDone(std::move(finished));
  // Noted before the browser opens, not when the cloud request goes out, so a sign-out while the
  // user is still in the browser also voids this sign-in.
  std::uint64_t epoch = signInEpoch_;
  acquireGoogleIdToken([this, epoch, done](Outcome<std::string> token) {
    if (!token.ok()) return done(token.error());
    sendRequest("POST", "/v1/auth/oauth", nlohmann::json{{"provider", "google"}, {"id_token", token.get()}}, false,
                true,
                [this, epoch, done](Outcome<std::string> reply) { completeSignIn(epoch, std::move(reply), done); });
  });
}

void VarnoxAccountManager::linkGoogle(Finished finished) {
  Finished done = busyUntilDone(std::move(finished));
  acquireGoogleIdToken([this, done](Outcome<std::string> token) {
    if (!token.ok()) return done(token.error());
    // linkOAuth calls done on success and on failure alike, and that ends the busy state begun
    // above.
    linkOAuth("google", token.get(), std::nullopt, done);
  });
}

// Opens a listener on this computer, sends the browser to the start page with the listener's port
// and a random state, and waits for the callback on a blocking task. The order matters: the port
// can go into the URL only once the listener is bound, and the browser may call back as soon as it
// is open.
void VarnoxAccountManager::acquireAppleWebOAuthTokens(std::function<void(Outcome<AppleWebOAuthResult>)> done) {
  auto fail = [this, done](const std::string& message) {
    later([done, message] { done(Outcome<AppleWebOAuthResult>::failure(signInError(message))); });
  };
  // 24 random bytes give exactly 32 base64url characters. The same value goes into the start URL
  // and to the listener, so that a callback can be matched to this attempt.
  std::string state = base64UrlEncodeUnpadded(VarnoxCrypto::randomBytes(24));
  platform::SysResult<platform::LoopbackHttpListener> created = platform::LoopbackHttpListener::create();
  if (!created) return fail("Could not start local Apple sign-in callback listener.");
  auto listener = std::make_shared<platform::LoopbackHttpListener>(std::move(created).value());
  // A result that tests true is the error here, the reverse of the check on create() above.
  if (listener->listen(4)) return fail("Could not bind local Apple sign-in callback port.");
  std::optional<std::string> startUrl = CloudAddresses::appleStartUrl(env_.apiBaseURL, listener->port(), state);
  if (!startUrl) return fail("Failed to build Apple sign-in URL.");
  if (env_.browser) env_.browser->open(*startUrl);
  std::uint64_t id = nextAppleListener_++;
  // The map holds the running wait under its own id, so several attempts can exist side by side.
  // The task owns the listener jointly and has copies of the state and timings, so it never
  // reaches into the manager from its own thread.
  appleListeners_.emplace(id, platform::runBlocking<AppleWebOAuthResult>(
                                  [listener, state, timings = env_.appleListener](std::stop_token stop) {
                                    return listenForAppleCallback(*listener, state, timings, stop);
                                  },
                                  onMain<Outcome<AppleWebOAuthResult>>(
                                      [id, done](VarnoxAccountManager& self, Outcome<AppleWebOAuthResult> outcome) {
                                        // The entry goes before done runs, so a callback that
                                        // starts another attempt finds this one gone.
                                        self.appleListeners_.erase(id);
                                        done(std::move(outcome));
                                      })));
}

void VarnoxAccountManager::signInWithAppleWeb(Finished finished) {
  Finished done = busyUntilDone(std::move(finished));
  // Noted before the browser step, as for Google, so a sign-out during the wait for the callback
  // counts.
  std::uint64_t epoch = signInEpoch_;
  acquireAppleWebOAuthTokens([this, epoch, done](Outcome<AppleWebOAuthResult> tokens) {
    if (!tokens.ok()) return done(tokens.error());
    const AppleWebOAuthResult& result = tokens.get();
    nlohmann::json body = {{"provider", "apple"}, {"id_token", result.idToken}};
    // An empty code or name is treated like a missing one and left out of the body.
    if (result.authorizationCode && !result.authorizationCode->empty()) {
      body["authorization_code"] = *result.authorizationCode;
    }
    if (result.name && !result.name->empty()) body["name"] = *result.name;
    sendRequest("POST", "/v1/auth/oauth", std::move(body), false, true,
                [this, epoch, done](Outcome<std::string> reply) { completeSignIn(epoch, std::move(reply), done); });
  });
}

void VarnoxAccountManager::linkAppleWeb(Finished finished) {
  Finished done = busyUntilDone(std::move(finished));
  acquireAppleWebOAuthTokens([this, done](Outcome<AppleWebOAuthResult> tokens) {
    if (!tokens.ok()) return done(tokens.error());
    // Only the identity token and the authorization code are passed on; a name in the result is
    // not used for linking.
    linkOAuth("apple", tokens.get().idToken, tokens.get().authorizationCode, done);
  });
}

}  // namespace varnox
