// The cloud's replies (error bodies and token replies) as the account
// manager takes them, and Google's token reply. The first byte picks the
// operation: an e-mail sign-in, a refresh of the account while signed in, a
// password change while signed in, or Google's token exchange. The rest is
// the cloud's replies in order, each a status byte, a 2-byte length and a
// body; requests beyond them find no server.
//
// A refused call fails with the server's own "error"."message" or with
// "Server returned HTTP" and its status; a sign-in succeeds exactly when its
// reply is a whole token record, and then the tokens are the ones kept; a
// 401 on a signed-in call leads to one token refresh that carries the
// refresh token and no access token, and the call is repeated with the new
// access token; Google's exchange yields its identity token or says why not.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>

#include <boost/asio/post.hpp>

#include "cloud/GoogleOAuthFlow.hpp"
#include "cloud/VarnoxAccountManager.hpp"
#include "core/codec/JsonText.hpp"
#include "platform/dispatch/DispatchPool.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "platform/http/HttpError.hpp"
#include "platform/net/InterfaceEnumerator.hpp"
#include "platform/text/UnicodeText.hpp"

using namespace varnox;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

constexpr unsigned statuses[] = {200, 201, 204, 400, 401, 403, 404, 409, 429, 500, 502};
// No server listens there: the signalling socket fails at once.
constexpr const char* apiBase = "http://127.0.0.1:1";

struct Reply {
  unsigned status = 0;
  std::string body;
};

std::vector<Reply> repliesOf(const std::uint8_t* data, std::size_t size) {
  std::vector<Reply> replies;
  std::size_t at = 0;
  while (at + 3 <= size) {
    Reply reply{statuses[data[at] % std::size(statuses)], {}};
    const std::size_t length = std::min<std::size_t>(data[at + 1] << 8 | data[at + 2], size - at - 3);
    reply.body.assign(reinterpret_cast<const char*>(data) + at + 3, length);
    replies.push_back(std::move(reply));
    at += 3 + length;
  }
  return replies;
}

struct Sent {
  std::string method;
  std::string path;
  std::optional<std::string> authorization;
  std::optional<std::string> body;
};

// The cloud: the replies in order, on the dispatch pool as the real client's.
class ScriptedCloud final : public platform::HttpClient {
 public:
  explicit ScriptedCloud(std::vector<Reply> replies) : replies_(std::move(replies)) {}

  void send(platform::HttpRequest request, Completion done) override {
    std::optional<Reply> reply;
    {
      std::lock_guard lock(mutex_);
      Sent sent{request.method, request.url.substr(std::string_view(apiBase).size()), std::nullopt, request.body};
      for (const auto& [name, value] : request.headers)
        if (name == "Authorization") sent.authorization = value;
      sent_.push_back(std::move(sent));
      if (next_ < replies_.size()) reply = replies_[next_++];
    }
    boost::asio::post(platform::DispatchPool::shared().context(), [reply, done = std::move(done)] {
      if (!reply) {
        return done(platform::Outcome<platform::HttpResponse>::failure(
            std::make_exception_ptr(platform::HttpError(platform::HttpError::Code::cannotConnect))));
      }
      platform::HttpResponse response;
      response.status = reply->status;
      response.body = reply->body;
      done(platform::Outcome<platform::HttpResponse>::success(std::move(response)));
    });
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Reply> replies_;
  std::size_t next_ = 0;
  std::vector<Sent> sent_;
};

class MemorySecrets final : public platform::SecretStore {
 public:
  Read read(std::string_view service, std::string_view account) const override {
    std::lock_guard lock(mutex_);
    auto found = items_.find(std::string(service) + "/" + std::string(account));
    if (found == items_.end()) return Read{};
    return Read::found(found->second);
  }
  bool replace(std::string_view service, std::string_view account, ByteView value) override {
    std::lock_guard lock(mutex_);
    items_[std::string(service) + "/" + std::string(account)] = Bytes(value.begin(), value.end());
    return true;
  }
  bool remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    items_.erase(std::string(service) + "/" + std::string(account));
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Bytes> items_;
};

class StillTimers final : public CloudTimers {
  class Never final : public Timer {
   public:
    void cancel() override {}
  };

 public:
  std::shared_ptr<Timer> schedule(std::string_view, Duration, std::function<void()>) override {
    return std::make_shared<Never>();
  }
};

platform::AsioMainExecutor& mainThread() {
  static auto* main = [] {
    auto* executor = new platform::AsioMainExecutor;
    executor->startThread();
    return executor;
  }();
  return *main;
}

// The server's message of an error body, read independently of the manager.
std::optional<std::string> serverText(const std::string& body) {
  std::optional<nlohmann::json> value = parseJsonText(body);
  if (!value || !value->is_object() || !value->contains("error")) return std::nullopt;
  const nlohmann::json& error = (*value)["error"];
  if (!error.is_object() || !error.contains("message") || !error["message"].is_string()) return std::nullopt;
  return error["message"].get<std::string>();
}

// A text as the user is shown it: an error's message ends at its first NUL.
std::string shown(const std::string& text) { return text.c_str(); }

std::string refusalText(const Reply& reply) {
  return shown(serverText(reply.body).value_or("Server returned HTTP " + std::to_string(reply.status)));
}

bool success(const Reply& reply) { return reply.status >= 200 && reply.status <= 299; }

std::string textOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  }
}

struct Account {
  std::shared_ptr<ScriptedCloud> cloud;
  std::shared_ptr<KeychainStore> keychain;
  std::shared_ptr<VarnoxAccountManager> manager;

  // The manager lives and goes on the main thread, as in the program.
  ~Account() {
    std::promise<void> gone;
    mainThread().post([&] {
      manager.reset();
      gone.set_value();
    });
    gone.get_future().wait();
  }
};

std::unique_ptr<Account> account(std::vector<Reply> replies, bool signedIn) {
  static const platform::FixedInterfaces interfaces({});
  auto made = std::make_unique<Account>();
  made->cloud = std::make_shared<ScriptedCloud>(std::move(replies));
  made->keychain = std::make_shared<KeychainStore>(std::make_shared<MemorySecrets>(), "fuzz.cloud");
  if (signedIn) {
    made->keychain->saveString("old-access", VarnoxAccountManager::accessTokenItem);
    made->keychain->saveString("old-refresh", VarnoxAccountManager::refreshTokenItem);
    made->keychain->saveString(R"({"user_id":"u-1","created_at_ms":1700000000000})", VarnoxAccountManager::userItem);
  }
  VarnoxAccountManager::Environment environment;
  environment.main = &mainThread();
  environment.keychain = made->keychain.get();
  environment.apiBaseURL = apiBase;
  environment.defaultStunServer = "127.0.0.1:3478";
  environment.http = made->cloud;
  // One for the run: each loads the system's trust store.
  static const auto webSockets = std::make_shared<platform::WebSocketClient>();
  environment.webSockets = webSockets;
  environment.timers = std::make_shared<StillTimers>();
  environment.interfaces = &interfaces;
  environment.device = DeviceDescription{"Fuzz Computer", "linux", "x86_64", "0.1.0"};
  made->manager = VarnoxAccountManager::create(std::move(environment));
  return made;
}

// What `read` finds on the main thread, where the manager's state lives.
template <typename Read>
auto onMainNow(Read read) {
  std::promise<decltype(read())> value;
  mainThread().post([&] { value.set_value(read()); });
  return value.get_future().get();
}

// Runs the operation on the main thread and waits for its end.
template <typename Start>
std::exception_ptr onMain(const std::shared_ptr<VarnoxAccountManager>& manager, Start start) {
  std::promise<std::exception_ptr> ended;
  mainThread().post([&] { start(*manager, [&ended](std::exception_ptr failure) { ended.set_value(failure); }); });
  std::future<std::exception_ptr> result = ended.get_future();
  require(result.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
  return result.get();
}

// After a 401 on a signed-in call: one refresh with the refresh token and no
// access token, and, when it brought a token record, the call again with the new token.
void checkRefreshAfter(const std::vector<Sent>& sent, const std::vector<Reply>& replies, std::size_t at,
                       const std::string& method, const std::string& path, const std::string& refreshToken) {
  if (at >= replies.size() || replies[at].status != 401 || sent.size() <= at + 1) return;
  const Sent& refresh = sent[at + 1];
  require(refresh.method == "POST" && refresh.path == "/v1/auth/refresh" && !refresh.authorization && refresh.body &&
          parseJsonText(*refresh.body) == nlohmann::json{{"refresh_token", refreshToken}});
  if (at + 1 >= replies.size() || !success(replies[at + 1])) return;
  std::optional<CloudAuthResponse> renewed = decodeJsonText<CloudAuthResponse>(replies[at + 1].body);
  if (!renewed) return;
  require(sent.size() > at + 2 && sent[at + 2].method == method && sent[at + 2].path == path &&
          sent[at + 2].authorization == "Bearer " + renewed->access_token);
}

void login(const std::vector<Reply>& replies) {
  std::unique_ptr<Account> owned = account(replies, false);
  Account& a = *owned;
  std::exception_ptr failure = onMain(a.manager, [](VarnoxAccountManager& m, auto finished) {
    m.loginEmail(" ada@example.com ", "secret", std::move(finished));
  });
  const std::vector<Sent> sent = a.cloud->sent();
  require(!sent.empty() && sent[0].method == "POST" && sent[0].path == "/v1/auth/login" && !sent[0].authorization);
  std::optional<CloudAuthResponse> auth;
  if (!replies.empty() && success(replies[0])) auth = decodeJsonText<CloudAuthResponse>(replies[0].body);
  if (!auth) {
    require(failure && !onMainNow([&] { return a.manager->isSignedIn(); }) &&
            !a.keychain->loadString(VarnoxAccountManager::accessTokenItem));
    if (replies.empty()) return;
    require(textOf(failure) ==
            (success(replies[0]) ? "The cloud's reply could not be read." : refusalText(replies[0])));
    return;
  }
  require(!failure);
  // The device registers with the new token first.
  require(sent.size() >= 2 && sent[1].path == "/v1/devices/register" &&
          sent[1].authorization == "Bearer " + auth->access_token);
  checkRefreshAfter(sent, replies, 1, "POST", "/v1/devices/register", auth->refresh_token);
}

void refreshAccount(const std::vector<Reply>& replies) {
  std::unique_ptr<Account> owned = account(replies, true);
  Account& a = *owned;
  (void)onMain(a.manager, [](VarnoxAccountManager& m, auto finished) {
    m.refreshMe([finished = std::move(finished)] { finished(nullptr); });
  });
  const std::vector<Sent> sent = a.cloud->sent();
  require(!sent.empty() && sent[0].method == "GET" && sent[0].path == "/v1/me" &&
          sent[0].authorization == "Bearer old-access");
  checkRefreshAfter(sent, replies, 0, "GET", "/v1/me", "old-refresh");
  // The account stays signed in, whatever the cloud said.
  require(onMainNow([&] { return a.manager->isSignedIn(); }));
  if (const std::optional<std::string> error = onMainNow([&] { return a.manager->lastError.get(); }))
    require(platform::isValidUtf8(*error));
}

void changePassword(const std::vector<Reply>& replies) {
  std::unique_ptr<Account> owned = account(replies, true);
  Account& a = *owned;
  std::exception_ptr failure = onMain(a.manager, [](VarnoxAccountManager& m, auto finished) {
    m.setPassword("new secret", std::string("old secret"), std::move(finished));
  });
  const std::vector<Sent> sent = a.cloud->sent();
  require(!sent.empty() && sent[0].path == "/v1/auth/password" && sent[0].authorization == "Bearer old-access");
  if (replies.empty()) return;
  const Reply& first = replies[0];
  if (first.status == 401 && refusalText(first).find("Current password is incorrect") != std::string::npos) {
    require(failure && textOf(failure) == shown(*serverText(first.body)) && sent.size() == 1);
    return;
  }
  checkRefreshAfter(sent, replies, 0, "POST", "/v1/auth/password", "old-refresh");
  if (!success(first)) {
    if (first.status != 401) require(failure && textOf(failure) == refusalText(first));
    return;
  }
  // Tokens in the reply replace the held ones, unless a later refresh replaced them again.
  if (std::any_of(sent.begin() + 1, sent.end(), [](const Sent& s) { return s.path == "/v1/auth/refresh"; })) return;
  std::optional<nlohmann::json> tokens = parseJsonText(first.body);
  std::string access = "old-access";
  if (tokens && tokens->is_object() && tokens->contains("access_token") && (*tokens)["access_token"].is_string() &&
      !(*tokens)["access_token"].get<std::string>().empty())
    access = (*tokens)["access_token"].get<std::string>();
  require(!failure && a.keychain->loadString(VarnoxAccountManager::accessTokenItem) == access);
}

void googleToken(const std::vector<Reply>& replies) {
  if (replies.empty()) return;
  platform::HttpResponse response;
  response.status = replies[0].status;
  response.body = replies[0].body;
  std::optional<nlohmann::json> body = parseJsonText(response.body);
  std::optional<std::string> token;
  if (body && body->is_object() && body->contains("id_token") && (*body)["id_token"].is_string())
    token = (*body)["id_token"].get<std::string>();
  try {
    const std::string got = GoogleOAuthFlow::idTokenFrom(response);
    require(success(replies[0]) && token && !token->empty() && got == *token);
  } catch (const DomainError& error) {
    require(!(success(replies[0]) && token && !token->empty()));
    const std::string text = error.what();
    require(platform::isValidUtf8(text));
    if (!success(replies[0]))
      require(text == shown("Google token exchange failed: " + (platform::isValidUtf8(response.body)
                                                                    ? response.body
                                                                    : "HTTP " + std::to_string(response.status))));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::vector<Reply> replies = repliesOf(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      login(replies);
      break;
    case 1:
      refreshAccount(replies);
      break;
    case 2:
      changePassword(replies);
      break;
    default:
      googleToken(replies);
  }
  return 0;
}
