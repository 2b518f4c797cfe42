#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "cloud/VarnoxAccountManager.hpp"
#include "core/codec/JsonText.hpp"
#include "platform/http/BeastHttpClient.hpp"
#include "platform/store/FileSecretStore.hpp"
#include "tests/cloud/FakeBrowser.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"
#include "tests/support/cloud/ManualCloudTimers.hpp"
#include "tests/support/cloud/StandInCloud.hpp"

namespace varnox::test {

// The real HTTP client, telling the test which replies it has handed to the
// manager: each is counted after its completion ran, so the manager's main
// thread already has it queued.
class ObservedHttpClient final : public platform::HttpClient {
 public:
  explicit ObservedHttpClient(std::shared_ptr<platform::HttpClient> inner) : inner_(std::move(inner)) {}

  void send(platform::HttpRequest request, Completion done) override {
    inner_->send(std::move(request),
                 [state = state_, done = std::move(done)](platform::Outcome<platform::HttpResponse> reply) {
                   unsigned status = reply.ok() ? reply.get().status : 0;
                   done(std::move(reply));
                   std::lock_guard lock(state->mutex);
                   ++state->delivered[status];
                 });
  }

  // Replies of that status handed over so far; 0 counts the requests that got none.
  int delivered(unsigned status) const {
    std::lock_guard lock(state_->mutex);
    auto entry = state_->delivered.find(status);
    return entry == state_->delivered.end() ? 0 : entry->second;
  }

 private:
  struct State {
    std::mutex mutex;
    std::map<unsigned, int> delivered;
  };
  std::shared_ptr<platform::HttpClient> inner_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The real WebSocket client whose sockets can hold back the failure that
// ends them, so that a test decides when a stale socket's error arrives. It
// keeps every socket it made, so that a late failure always finds its socket
// still there, as it may with the real one.
class ObservedWebSockets final : public platform::WebSocketClient {
 public:
  using WebSocketClient::WebSocketClient;

  std::shared_ptr<platform::WebSocketConnection> connect(platform::WebSocketRequest request) const override {
    auto socket = std::make_shared<Socket>(WebSocketClient::connect(std::move(request)), state_);
    std::lock_guard lock(state_->mutex);
    made_.push_back(socket);
    return socket;
  }

  void holdFailures(bool hold) {
    std::lock_guard lock(state_->mutex);
    state_->holding = hold;
  }
  // Hands the held failures over; the manager's main thread has them queued afterwards.
  void releaseFailures() {
    std::vector<std::function<void()>> held;
    {
      std::lock_guard lock(state_->mutex);
      held = std::move(state_->held);
      state_->held.clear();
    }
    for (auto& deliver : held) deliver();
  }
  // Pongs that arrive while held are never reported: a server that stopped answering.
  void swallowPongs(bool swallow) {
    std::lock_guard lock(state_->mutex);
    state_->swallowingPongs = swallow;
  }
  int heldFailures() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->held.size());
  }

 private:
  struct State {
    std::mutex mutex;
    bool holding = false;
    bool swallowingPongs = false;
    std::vector<std::function<void()>> held;
  };

  class Socket final : public platform::WebSocketConnection {
   public:
    Socket(std::shared_ptr<platform::WebSocketConnection> inner, std::shared_ptr<State> state)
        : inner_(std::move(inner)), state_(std::move(state)) {}

    void receive(Received done) override {
      inner_->receive([state = state_, closed = closed_,
                       done = std::move(done)](platform::Outcome<platform::WebSocketMessage> message) {
        {
          std::lock_guard lock(state->mutex);
          if (state->holding && !message.ok()) {
            state->held.push_back([done, message] { done(message); });
            return;
          }
          // The hub may still send to a socket its owner has closed (a
          // presence change of the socket that replaces it): what the owner
          // would read next there is the closing's failure.
          if (state->holding && *closed) {
            state->held.push_back([done] {
              done(platform::Outcome<platform::WebSocketMessage>::failure(
                  std::make_exception_ptr(std::runtime_error("closed by its owner"))));
            });
            return;
          }
        }
        done(std::move(message));
      });
    }
    void sendText(std::string text, std::function<void(std::exception_ptr)> onFailure) override {
      inner_->sendText(std::move(text), std::move(onFailure));
    }
    void ping(std::function<void(bool)> onPong) override {
      inner_->ping([state = state_, onPong = std::move(onPong)](bool answered) {
        {
          std::lock_guard lock(state->mutex);
          if (answered && state->swallowingPongs) return;
        }
        onPong(answered);
      });
    }
    void close() override {
      *closed_ = true;
      inner_->close();
    }

   private:
    std::shared_ptr<platform::WebSocketConnection> inner_;
    std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
  mutable std::vector<std::shared_ptr<Socket>> made_;
};

// One installation of the program: its own keychain folder and its manager.
struct Installation {
  std::unique_ptr<KeychainStore> keychain;
  std::shared_ptr<VarnoxAccountManager> manager;
};

// A manager against the stand-in cloud on loopback, on a main loop that the
// test thread runs, with timers the test moves by hand.
class CloudTest : public ::testing::Test {
 protected:
  explicit CloudTest(testcloud::StandInCloud::Options options = {}) : cloud(std::move(options)) {
    browser->handOverTo(webAuth.get());
  }

  platform::TlsTrust trust() const { return platform::TlsTrust::only(cloud.authorityPem()); }

  VarnoxAccountManager::Environment environment(KeychainStore& keychain) {
    VarnoxAccountManager::Environment environment;
    environment.main = &main;
    environment.keychain = &keychain;
    environment.apiBaseURL = cloud.baseUrl();
    environment.defaultStunServer = "127.0.0.1:3478";
    environment.http = http;
    environment.webSockets = webSockets;
    environment.timers = timers;
    environment.interfaces = &interfaces;
    environment.device = DeviceDescription{"test-desktop", "linux", "x86_64", "0.1.0"};
    environment.google = GoogleOAuthSettings{cloud.options().googleClientId, cloud.googleAuthorizationEndpoint(),
                                             cloud.googleTokenEndpoint(), cloud.options().googleRedirectSchemePrefix};
    environment.webAuth = webAuth;
    environment.browser = browser;
    return environment;
  }

  KeychainStore& keychainNamed(const std::string& name) {
    auto& slot = keychains[name];
    if (!slot)
      slot = std::make_unique<KeychainStore>(std::make_shared<platform::FileSecretStore>(folder.path() / name));
    return *slot;
  }

  std::shared_ptr<VarnoxAccountManager> makeManager(
      KeychainStore& keychain, const std::function<void(VarnoxAccountManager::Environment&)>& adjust = {}) {
    VarnoxAccountManager::Environment settings = environment(keychain);
    if (adjust) adjust(settings);
    auto manager = VarnoxAccountManager::create(std::move(settings));
    managers.push_back(manager);
    return manager;
  }

  // What a sign-in leaves in the keychain.
  static void storeSignIn(KeychainStore& keychain, const CloudAuthResponse& response) {
    keychain.saveString(response.access_token, VarnoxAccountManager::accessTokenItem);
    keychain.saveString(response.refresh_token, VarnoxAccountManager::refreshTokenItem);
    keychain.saveString(*dumpJsonText(response.user.toJson()), VarnoxAccountManager::userItem);
  }

  // An account made through the REST API, signed in on this keychain.
  CloudAuthResponse signUp(KeychainStore& keychain, const std::string& email = "ada@example.com") {
    return authenticate(keychain, "/v1/auth/register",
                        {{"email", email}, {"password", "correct horse"}, {"name", "Ada"}});
  }
  // Another sign-in of an existing account, on this keychain.
  CloudAuthResponse signIn(KeychainStore& keychain, const std::string& email = "ada@example.com") {
    return authenticate(keychain, "/v1/auth/login", {{"email", email}, {"password", "correct horse"}});
  }

  CloudAuthResponse authenticate(KeychainStore& keychain, const std::string& path, const nlohmann::json& body) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = cloud.baseUrl() + path;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body.dump();
    std::optional<CloudAuthResponse> response;
    bool done = false;
    http->send(request, [&](platform::Outcome<platform::HttpResponse> reply) {
      main.post([&, reply]() mutable {
        if (reply.ok() && reply.get().status == 200) response = decodeJsonText<CloudAuthResponse>(reply.get().body);
        done = true;
      });
    });
    EXPECT_TRUE(runUntil([&] { return done; }));
    if (!response) throw std::runtime_error("signing in at the stand-in failed");
    storeSignIn(keychain, *response);
    return *response;
  }

  bool runUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return main.runUntil(condition, limit);
  }

  // Runs an operation on the main thread and waits until it calls back.
  void await(const std::function<void(VarnoxAccountManager::Done)>& operation) {
    bool done = false;
    main.post([&] { operation([&] { done = true; }); });
    ASSERT_TRUE(runUntil([&] { return done; }));
  }

  void onMain(std::function<void()> work) {
    bool done = false;
    main.post([&] {
      work();
      done = true;
    });
    ASSERT_TRUE(runUntil([&] { return done; }));
  }

  // The latest request the stand-in received on that path.
  std::optional<testcloud::StandInCloud::RecordedRequest> lastRequest(const std::string& path) const {
    std::optional<testcloud::StandInCloud::RecordedRequest> found;
    for (const auto& request : cloud.requests())
      if (request.path == path) found = request;
    return found;
  }

  // Lets everything the main thread has queued so far run.
  void drain() {
    onMain([] {});
  }

  // Moves the manager's clock on, on the main thread.
  void advance(std::chrono::milliseconds by) {
    timers->advance(by);
    drain();
  }

  platform::AsioMainExecutor main;
  testcloud::StandInCloud cloud;
  TemporaryFolder folder;
  std::shared_ptr<testcloud::ManualCloudTimers> timers = std::make_shared<testcloud::ManualCloudTimers>();
  std::shared_ptr<ObservedHttpClient> http =
      std::make_shared<ObservedHttpClient>(std::make_shared<platform::BeastHttpClient>(trust()));
  std::shared_ptr<ObservedWebSockets> webSockets = std::make_shared<ObservedWebSockets>(trust());
  std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>(main, http);
  // The schemes the browser session had the desktop hand to this program.
  std::vector<std::string> registeredSchemes;
  std::shared_ptr<BrowserWebAuthSession> webAuth =
      std::make_shared<BrowserWebAuthSession>(browser, [this](const std::string& scheme) {
        registeredSchemes.push_back(scheme);
        return true;
      });
  platform::FixedInterfaces interfaces{{{"eth0", true, true, false, true, "192.168.77.5"}}};
  std::map<std::string, std::unique_ptr<KeychainStore>> keychains;
  std::vector<std::shared_ptr<VarnoxAccountManager>> managers;
};

}  // namespace varnox::test
