#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cloud/VarnoxAccountManager.hpp"
#include "core/codec/JsonText.hpp"
#include "core/store/HostStore.hpp"
#include "core/store/KeychainStore.hpp"
#include "host/server/HostAccountDirectory.hpp"
#include "host/server/HostServer.hpp"
#include "platform/http/BeastHttpClient.hpp"
#include "platform/net/InterfaceEnumerator.hpp"
#include "platform/store/DefaultsStore.hpp"
#include "platform/store/FileSecretStore.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"
#include "tests/platform/ui-bridge/ManualMainScheduler.hpp"
#include "tests/platform/ui-bridge/QtTestLoop.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/cloud/AccountEnvironment.hpp"
#include "tests/support/cloud/ManualCloudTimers.hpp"
#include "tests/support/cloud/StandInCloud.hpp"
#include "tests/support/media/RecordingMedia.hpp"
#include "tests/ui/common/QtTestApplication.hpp"
#include "ui/common/PermissionState.hpp"
#include "ui/dashboard/DashboardServices.hpp"
#include "ui/dashboard/DashboardUpdater.hpp"

namespace varnox::test {

// An update checker whose state the test sets and whose calls it counts.
class FakeUpdater final : public ui::DashboardUpdater {
 public:
  explicit FakeUpdater(platform::MainExecutor& main) : available(main), downloading(main), note(main) {}
  const platform::Observable<std::optional<ui::OfferedRelease>>& availableUpdate() const override { return available; }
  const platform::Observable<bool>& isDownloading() const override { return downloading; }
  const platform::Observable<std::optional<std::string>>& lastCheckedNote() const override { return note; }
  void clearNote() override { note.set(std::nullopt); }
  void checkForUpdates(bool silent, std::function<void()> done) override {
    checks.push_back(silent);
    if (done) done();
  }
  void downloadAndOpenVerifiedUpdate() override { ++downloads; }

  platform::Observable<std::optional<ui::OfferedRelease>> available;
  platform::Observable<bool> downloading;
  platform::Observable<std::optional<std::string>> note;
  std::vector<bool> checks;
  int downloads = 0;
};

class FixedCapabilities final : public ui::HostCapabilities {
 public:
  ui::HostCapabilityReport probe() override { return report; }
  ui::HostCapabilityReport report{true, true};
};

class MemoryLoginItem final : public ui::LoginItem {
 public:
  bool isEnabled() const override { return enabled; }
  std::error_code setEnabled(bool on) override {
    if (refuse) return std::make_error_code(std::errc::permission_denied);
    enabled = on;
    return {};
  }
  bool enabled = false;
  bool refuse = false;
};

// The account's directory, as the application hands it to the host server.
class AccountDirectory final : public HostAccountDirectory {
 public:
  explicit AccountDirectory(VarnoxAccountManager& account) : account_(account) {}
  std::vector<CloudDevice> devices() const override { return account_.devices.get(); }
  void setLocalAccessPinEnabled(bool enabled) override { account_.setLocalAccessPinEnabled(enabled); }

 private:
  VarnoxAccountManager& account_;
};

// The dashboard's services as the program wires them, on the offscreen
// platform: the stand-in cloud on loopback, a host server on free ports with
// recording media, and every store in a folder of the test. The update
// checker is a fake: the real one lives above the windows.
class DashboardTest : public ::testing::Test {
 protected:
  DashboardTest() { qtTestApplication(); }

  ~DashboardTest() override {
    if (server_) server_->stop();
    if (account_) account_->disconnectWebSocket();
    drainQtEvents();
  }

  platform::MainExecutor& main() { return qtTestMainExecutor(); }

  VarnoxAccountManager& account() {
    if (!account_) {
      account_ = VarnoxAccountManager::create(testcloud::standInEnvironment(
          main(), cloud, keychain, interfaces, std::make_shared<testcloud::ManualCloudTimers>(), "test-desktop",
          "127.0.0.1:3478"));
    }
    return *account_;
  }

  HostServer& hostServer() {
    if (!server_) {
      HostServer::Setup setup;
      setup.main = &main();
      setup.keychain = &keychain;
      setup.defaults = &defaults;
      setup.account = std::make_shared<AccountDirectory>(account());
      setup.media = std::make_shared<RecordingMediaFactory>(mediaLog);
      setup.controlPort = ListenPort::anyFree();
      setup.mediaPort = ListenPort::anyFree();
      setup.interfaces = &interfaces;
      setup.hostName = "Test Host";
      setup.clock = &clock;
      setup.receiveFolder = home.path() / "Downloads";
      server_ = HostServer::create(std::move(setup));
    }
    return *server_;
  }

  ui::PermissionState& permissions() {
    if (!permissions_) permissions_ = ui::PermissionState::create({&main(), &scheduler, capabilities, loginItem});
    return *permissions_;
  }

  ui::DashboardServices services(std::string computerName = "Studio Desk") {
    return {&main(), &account(), &hostServer(), &permissions(), &updater, &hostStore, &defaults, computerName};
  }

  // Signs a user in on this test's keychain, as an earlier run would have;
  // call before the account is first used.
  CloudAuthResponse signedIn(std::optional<std::string> email = "ada@example.com") {
    CloudAuthResponse response = cloud.createAccount("ada@example.com", "correct horse", "Ada");
    response.user.email = std::move(email);
    keychain.saveString(response.access_token, VarnoxAccountManager::accessTokenItem);
    keychain.saveString(response.refresh_token, VarnoxAccountManager::refreshTokenItem);
    keychain.saveString(*dumpJsonText(response.user.toJson()), VarnoxAccountManager::userItem);
    return response;
  }

  // After the dashboard came on screen: its start-up work has resumed the
  // cloud session (the directory came, the signalling socket is up), so that
  // what the test sets in the account is not replaced by the cloud's own.
  void waitForCloudResume() {
    ASSERT_TRUE(runQtEventsUntil(
        [&] { return !updater.checks.empty() && (!account().isSignedIn() || account().wsConnected.get()); }));
    drainQtEvents();
  }

  // Runs blocking work (a scripted viewer) on a thread of its own while the
  // Qt thread serves the host server.
  template <typename F>
  auto whileServing(F work) {
    auto result = std::async(std::launch::async, std::move(work));
    EXPECT_TRUE(runQtEventsUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                 std::chrono::seconds(20)));
    return result.get();
  }

  TemporaryFolder home;
  platform::DefaultsStore defaults{home.path() / "defaults.json"};
  HostStore hostStore{defaults};
  KeychainStore keychain{std::make_shared<platform::FileSecretStore>(home.path() / "secrets")};
  testcloud::StandInCloud cloud;
  platform::FixedInterfaces interfaces{std::vector<platform::InterfaceAddress>{}};
  ManualMainScheduler scheduler;
  ManualClock clock;
  std::shared_ptr<MediaLog> mediaLog = std::make_shared<MediaLog>();
  std::shared_ptr<FixedCapabilities> capabilities = std::make_shared<FixedCapabilities>();
  std::shared_ptr<MemoryLoginItem> loginItem = std::make_shared<MemoryLoginItem>();
  FakeUpdater updater{main()};

 private:
  std::shared_ptr<VarnoxAccountManager> account_;
  std::shared_ptr<HostServer> server_;
  std::shared_ptr<ui::PermissionState> permissions_;
};

// A widget of the type and object name under `root`; fails the test when absent.
template <typename T = QWidget>
T* child(QObject* root, const char* name) {
  T* found = root->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << "no " << name;
  return found;
}

}  // namespace varnox::test
