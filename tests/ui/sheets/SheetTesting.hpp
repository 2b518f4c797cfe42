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

#include "cloud/VarnoxAccountManager.hpp"
#include "core/codec/JsonText.hpp"
#include "core/store/KeychainStore.hpp"
#include "host/server/MacHostServer.hpp"
#include "platform/base/Error.hpp"
#include "platform/http/BeastHttpClient.hpp"
#include "platform/net/InterfaceEnumerator.hpp"
#include "platform/store/DefaultsStore.hpp"
#include "platform/store/FileSecretStore.hpp"
#include "platform/ui-bridge/QtMainExecutor.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"
#include "tests/platform/ui-bridge/QtTestLoop.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/cloud/ManualCloudTimers.hpp"
#include "tests/support/cloud/StandInCloud.hpp"
#include "tests/ui/common/QtTestApplication.hpp"
#include "tests/ui/common/Screenshots.hpp"
#include "ui/common/QtText.hpp"
#include "ui/sheets/AccountSignIn.hpp"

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

inline std::exception_ptr failure(const std::string& domain, int code, const std::string& message) {
  return std::make_exception_ptr(DomainError(domain, code, message));
}

// The user's cancel of a browser sign-in, as the account reports it.
inline std::exception_ptr webAuthCancel() { return failure("VarnoxWebAuth", 1, "The sign-in was cancelled."); }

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
// keychain in a folder of the test.
class CloudAccountFixture {
 public:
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
      environment.http = std::make_shared<platform::BeastHttpClient>(platform::TlsTrust::system());
      environment.webSockets = std::make_shared<platform::WebSocketClient>(platform::TlsTrust::system());
      environment.timers = std::make_shared<testcloud::ManualCloudTimers>();
      environment.interfaces = &interfaces;
      environment.device = DeviceDescription{"sheet-test-desktop", "linux", "x86_64", "0.1.0"};
      account_ = VarnoxAccountManager::create(std::move(environment));
    }
    return *account_;
  }

  TemporaryFolder home;
  KeychainStore keychain{std::make_shared<platform::FileSecretStore>(home.path() / "secrets")};
  testcloud::StandInCloud cloud;
  platform::FixedInterfaces interfaces{std::vector<platform::InterfaceAddress>{}};

 private:
  std::shared_ptr<VarnoxAccountManager> account_;
};

// The sign-ins, links, password change and deletion of the account, each
// waiting until the test ends it, so that the states in between can be
// looked at. Like the account manager it raises the manager's `isBusy` for
// all but the password change and drops it when any of them ends.
class ScriptedSignIn final : public ui::AccountSignIn {
 public:
  struct Call {
    std::string operation;
    std::string email;
    std::string password;
    std::optional<std::string> name;
    std::optional<std::string> currentPassword;
    Finished finished;
  };

  explicit ScriptedSignIn(VarnoxAccountManager& account) : account_(account) {}

  void registerEmail(const std::string& email, const std::string& password, const std::optional<std::string>& name,
                     Finished finished) override {
    busyCall({"registerEmail", email, password, name, std::nullopt, std::move(finished)});
  }
  void loginEmail(const std::string& email, const std::string& password, Finished finished) override {
    busyCall({"loginEmail", email, password, std::nullopt, std::nullopt, std::move(finished)});
  }
  void signInWithGoogle(Finished finished) override { busyCall(named("signInWithGoogle", std::move(finished))); }
  void signInWithAppleWeb(Finished finished) override { busyCall(named("signInWithAppleWeb", std::move(finished))); }
  void linkGoogle(Finished finished) override { busyCall(named("linkGoogle", std::move(finished))); }
  void linkAppleWeb(Finished finished) override { busyCall(named("linkAppleWeb", std::move(finished))); }
  void cancelWebAuthSession() override {
    ++cancels;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::string& operation = calls[i].operation;
      if (operation == "signInWithGoogle" || operation == "linkGoogle") return complete(i, webAuthCancel());
    }
  }
  void setPassword(const std::string& password, const std::optional<std::string>& currentPassword,
                   Finished finished) override {
    calls.push_back({"setPassword", "", password, std::nullopt, currentPassword, std::move(finished)});
  }
  void deleteAccount(Finished finished) override { busyCall(named("deleteAccount", std::move(finished))); }
  bool isWebAuthCancel(const std::exception_ptr& failure) const override {
    try {
      std::rethrow_exception(failure);
    } catch (const DomainError& error) {
      return error.domain() == "VarnoxWebAuth" && error.code() == 1;
    } catch (...) {
      return false;
    }
  }

  // Ends the call: `failure` null for success.
  void complete(std::size_t index, std::exception_ptr failure = nullptr) {
    Call call = std::move(calls.at(index));
    calls.erase(calls.begin() + static_cast<std::ptrdiff_t>(index));
    if (call.operation != "setPassword") account_.isBusy.set(false);
    call.finished(failure);
  }
  void completeLast(std::exception_ptr failure = nullptr) { complete(calls.size() - 1, failure); }
  const Call& last() const { return calls.at(calls.size() - 1); }

  std::vector<Call> calls;
  int cancels = 0;

 private:
  static Call named(const char* operation, Finished finished) {
    Call call;
    call.operation = operation;
    call.finished = std::move(finished);
    return call;
  }
  void busyCall(Call call) {
    account_.lastError.set(std::nullopt);
    account_.isBusy.set(true);
    calls.push_back(std::move(call));
  }

  VarnoxAccountManager& account_;
};

// The program's host server on free loopback ports, with its stores in a
// folder of the test, the given interfaces and a monotonic clock the test
// moves by hand.
class HostServerFixture {
 public:
  explicit HostServerFixture(const platform::InterfaceEnumerator* lan = nullptr) {
    MacHostServer::Setup setup;
    setup.main = &sheetTestMain();
    setup.keychain = &keychain;
    setup.defaults = &defaults;
    setup.clock = &clock;
    setup.controlPort = ListenPort::anyFree();
    setup.mediaPort = ListenPort::anyFree();
    setup.interfaces = lan != nullptr ? lan : &noLan;
    setup.hostName = "Test Host";
    setup.receiveFolder = home.path() / "Downloads";
    server_ = MacHostServer::create(std::move(setup));
  }
  ~HostServerFixture() {
    server_->stop();
    drainQtEvents();
  }

  MacHostServer& server() { return *server_; }
  // Starts listening and waits until the listener is ready.
  MacHostServer& listening() {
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
  std::shared_ptr<MacHostServer> server_;
};

}  // namespace varnox::test
