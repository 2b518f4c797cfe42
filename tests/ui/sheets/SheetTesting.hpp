#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cloud/BrowserWebAuthSession.hpp"
#include "cloud/VarnoxAccountManager.hpp"
#include "core/codec/JsonText.hpp"
#include "core/store/KeychainStore.hpp"
#include "host/server/HostServer.hpp"
#include "platform/base/Error.hpp"
#include "platform/http/BeastHttpClient.hpp"
#include "platform/net/InterfaceEnumerator.hpp"
#include "platform/store/DefaultsStore.hpp"
#include "platform/store/FileSecretStore.hpp"
#include "platform/ui-bridge/QtMainExecutor.hpp"
#include "tests/cloud/FakeBrowser.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"
#include "tests/platform/ui-bridge/QtTestLoop.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/cloud/ManualCloudTimers.hpp"
#include "tests/support/cloud/StandInCloud.hpp"
#include "tests/ui/common/QtTestApplication.hpp"
#include "tests/ui/common/Screenshots.hpp"
#include "ui/common/QtText.hpp"

namespace varnox::test {

// The Qt application in the windows' theme, and its main executor.
inline platform::MainExecutor& sheetTestMain() {
  qtTestApplication();
  return qtTestMainExecutor();
}

// The widget of the name under `root`; fails the test when there is none.
template <typename T = QWidget>
T& child(QWidget& root, const char* name) {
  T* found = root.findChild<T*>(name);
  if (found == nullptr)
    throw std::runtime_error(std::string("no ") + name + " under " + root.objectName().toStdString());
  return *found;
}

inline std::string textOf(const QLabel& label) { return label.text().toStdString(); }
inline std::string textOf(const QLineEdit& field) { return field.text().toStdString(); }
inline std::string textOf(const QAbstractButton& button) { return button.text().toStdString(); }

// Visible in its window (or would be, once its window is shown).
inline bool shown(const QWidget& widget) { return widget.isVisibleTo(widget.window()); }

// A machine whose interface list the test changes while it runs.
class ChangingInterfaces final : public platform::InterfaceEnumerator {
 public:
  void setLanAddresses(const std::vector<std::string>& addresses) {
    std::lock_guard lock(mutex_);
    addresses_.clear();
    for (const std::string& address : addresses) {
      addresses_.push_back({"eth" + std::to_string(addresses_.size()), true, true, false, true, address});
    }
  }
  platform::SysResult<std::vector<platform::InterfaceAddress>> list() const override {
    std::lock_guard lock(mutex_);
    return addresses_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::InterfaceAddress> addresses_;
};

// The account manager of the program on the stand-in cloud, with its
// keychain in a folder of the test and a browser that the test drives: it
// follows the sign-in pages of the stand-in's Google and Apple unless told
// that the user closes them.
class CloudAccountFixture {
 public:
  CloudAccountFixture() { browser->handOverTo(webAuth.get()); }
  ~CloudAccountFixture() {
    if (account_) account_->disconnectWebSocket();
    browser->handOverTo(nullptr);
  }

  // Signs a user in on this keychain, as an earlier run would have; the
  // manager made afterwards restores it.
  CloudAuthResponse signInEarlier(const std::string& email = "ada@example.com", const std::string& name = "Ada") {
    CloudAuthResponse response = cloud.createAccount(email, "correct horse", name);
    keychain.saveString(response.access_token, VarnoxAccountManager::accessTokenItem);
    keychain.saveString(response.refresh_token, VarnoxAccountManager::refreshTokenItem);
    keychain.saveString(*dumpJsonText(response.user.toJson()), VarnoxAccountManager::userItem);
    return response;
  }

  VarnoxAccountManager& account() {
    if (!account_) {
      VarnoxAccountManager::Environment environment;
      environment.main = &sheetTestMain();
      environment.keychain = &keychain;
      environment.apiBaseURL = cloud.baseUrl();
      environment.defaultStunServer = "127.0.0.1:3478";
      environment.http = http;
      environment.webSockets = std::make_shared<platform::WebSocketClient>(platform::TlsTrust::system());
      environment.timers = std::make_shared<testcloud::ManualCloudTimers>();
      environment.interfaces = &interfaces;
      environment.device = DeviceDescription{"sheet-test-desktop", "linux", "x86_64", "0.1.0"};
      environment.google = GoogleOAuthSettings{cloud.options().googleClientId, cloud.googleAuthorizationEndpoint(),
                                               cloud.googleTokenEndpoint(), cloud.options().googleRedirectSchemePrefix};
      environment.webAuth = webAuth;
      environment.browser = browser;
      account_ = VarnoxAccountManager::create(std::move(environment));
    }
    return *account_;
  }

  // The body of the latest request the cloud had on that path.
  nlohmann::json lastBody(const std::string& path) const {
    std::optional<std::string> body;
    for (const auto& request : cloud.requests()) {
      if (request.path == path) body = request.body;
    }
    if (!body) throw std::runtime_error("the cloud had no request on " + path);
    return nlohmann::json::parse(*body);
  }

  TemporaryFolder home;
  KeychainStore keychain{std::make_shared<platform::FileSecretStore>(home.path() / "secrets")};
  testcloud::StandInCloud cloud;
  platform::FixedInterfaces interfaces{std::vector<platform::InterfaceAddress>{}};
  std::shared_ptr<platform::HttpClient> http =
      std::make_shared<platform::BeastHttpClient>(platform::TlsTrust::system());
  std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>(sheetTestMain(), http);
  std::shared_ptr<BrowserWebAuthSession> webAuth =
      std::make_shared<BrowserWebAuthSession>(browser, [](const std::string&) { return true; });

 private:
  std::shared_ptr<VarnoxAccountManager> account_;
};

// The program's host server on free loopback ports, with its stores in a
// folder of the test, the given interfaces and a monotonic clock the test
// moves by hand.
class HostServerFixture {
 public:
  explicit HostServerFixture(const platform::InterfaceEnumerator* lan = nullptr) {
    HostServer::Setup setup;
    setup.main = &sheetTestMain();
    setup.keychain = &keychain;
    setup.defaults = &defaults;
    setup.clock = &clock;
    setup.controlPort = ListenPort::anyFree();
    setup.mediaPort = ListenPort::anyFree();
    setup.interfaces = lan != nullptr ? lan : &noLan;
    setup.hostName = "Test Host";
    setup.receiveFolder = home.path() / "Downloads";
    server_ = HostServer::create(std::move(setup));
  }
  ~HostServerFixture() {
    server_->stop();
    drainQtEvents();
  }

  HostServer& server() { return *server_; }
  // Starts listening and waits until the listener is ready.
  HostServer& listening() {
    server_->start();
    if (!runQtEventsUntil([this] { return server_->isListening().get(); })) {
      throw std::runtime_error("the host server never listened: " + server_->lastStatusNote().get());
    }
    return *server_;
  }

  TemporaryFolder home;
  KeychainStore keychain{std::make_shared<platform::FileSecretStore>(home.path() / "secrets")};
  platform::DefaultsStore defaults{home.path() / "defaults.json"};
  platform::FixedInterfaces noLan{std::vector<platform::InterfaceAddress>{}};
  ManualClock clock;

 private:
  std::shared_ptr<HostServer> server_;
};

}  // namespace varnox::test
