#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/CloudAccountDirectory.hpp"
#include "app/DashboardUpdateChecker.hpp"
#include "app/VarnoxApp.hpp"
#include "app/update/UpdateChecker.hpp"
#include "cloud/VarnoxAccountManager.hpp"
#include "core/codec/JsonText.hpp"
#include "core/store/HostStore.hpp"
#include "core/store/KeychainStore.hpp"
#include "host/server/HostServer.hpp"
#include "platform/http/BeastHttpClient.hpp"
#include "platform/net/InterfaceEnumerator.hpp"
#include "platform/store/DefaultsStore.hpp"
#include "platform/store/FileSecretStore.hpp"
#include "platform/ui-bridge/QtMainExecutor.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"
#include "tests/platform/ui-bridge/ManualMainScheduler.hpp"
#include "tests/platform/ui-bridge/QtTestLoop.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/cloud/AccountEnvironment.hpp"
#include "tests/support/cloud/ManualCloudTimers.hpp"
#include "tests/support/cloud/StandInCloud.hpp"
#include "tests/support/x11/XvfbServer.hpp"
#include "tests/ui/common/QtTestApplication.hpp"
#include "ui/common/PermissionState.hpp"
#include "ui/common/X11SessionProbe.hpp"
#include "ui/common/XdgAutostart.hpp"

namespace varnox::test {

// The program's services as the program wires them, on an X server of the
// test's own (where no tray runs), with the stand-in cloud on loopback, a
// host server on free ports and every store in a folder of the test.
class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (XvfbServer::unavailableReason()) return;
    xvfb() = std::make_unique<XvfbServer>();
    setenv("DISPLAY", xvfb()->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    qtTestApplication();
  }

  static std::unique_ptr<XvfbServer>& xvfb() {
    static std::unique_ptr<XvfbServer> server;
    return server;
  }

  void SetUp() override {
    if (auto reason = XvfbServer::unavailableReason()) GTEST_SKIP() << *reason;
  }

  ~ShellTest() override {
    if (app) app->stopServices();
    app.reset();
    drainQtEvents();
  }

  platform::MainExecutor& main() {
    static auto* executor = new platform::QtMainExecutor;
    return *executor;
  }

  VarnoxAccountManager& account() {
    if (!account_) {
      account_ = VarnoxAccountManager::create(testcloud::standInEnvironment(
          main(), cloud, keychain, interfaces, std::make_shared<testcloud::ManualCloudTimers>(), "test-desktop",
          "127.0.0.1:3478"));
    }
    return *account_;
  }

  // The host server, on free ports unless the test gives a control port.
  HostServer& hostServer(ListenPort control = ListenPort::anyFree()) {
    if (!server_) {
      HostServer::Setup setup;
      setup.main = &main();
      setup.keychain = &keychain;
      setup.defaults = &defaults;
      setup.account = std::make_shared<app::CloudAccountDirectory>(account());
      setup.controlPort = control;
      setup.mediaPort = ListenPort::anyFree();
      setup.interfaces = &interfaces;
      setup.hostName = "Test Host";
      setup.clock = &clock;
      setup.receiveFolder = home.path() / "Downloads" / "Varnox";
      server_ = HostServer::create(std::move(setup));
    }
    return *server_;
  }

  ui::PermissionState& permissions() {
    if (!permissions_) {
      permissions_ =
          ui::PermissionState::create({&main(), &scheduler, std::make_shared<ui::X11SessionProbe>(xvfb()->display()),
                                       std::make_shared<ui::XdgAutostart>(home.path() / "config", "/usr/bin/varnox")});
    }
    return *permissions_;
  }

  // The update checker of the program, pointed at a closed port of this
  // machine: a check fails at once and quietly.
  ui::DashboardUpdater& updater() {
    if (!updater_) {
      UpdateChecker::Environment environment = UpdateChecker::Environment::production(main());
      environment.updateHost = "127.0.0.1:9";
      environment.updateFolder = home.path() / "cache" / "VarnoxUpdates";
      checker_ = UpdateChecker::create(std::move(environment));
      updater_ = std::make_unique<app::DashboardUpdateChecker>(main(), *checker_);
    }
    return *updater_;
  }

  app::VarnoxApp::Services services() {
    return {&hostServer(), &account(), &permissions(), &hostStore, &defaults, &main(), &updater(), {}};
  }

  // Without a tray by default, as on this X server.
  app::VarnoxApp& makeApp(bool tray = false) {
    app = std::make_unique<app::VarnoxApp>(services(), tray);
    return *app;
  }

  // Signs a user in on this test's keychain, as an earlier run would have.
  CloudAuthResponse signedIn() {
    CloudAuthResponse response = cloud.createAccount("ada@example.com", "correct horse", "Ada");
    keychain.saveString(response.access_token, VarnoxAccountManager::accessTokenItem);
    keychain.saveString(response.refresh_token, VarnoxAccountManager::refreshTokenItem);
    keychain.saveString(*dumpJsonText(response.user.toJson()), VarnoxAccountManager::userItem);
    return response;
  }

  TemporaryFolder home;
  platform::DefaultsStore defaults{home.path() / "defaults.json"};
  HostStore hostStore{defaults};
  KeychainStore keychain{std::make_shared<platform::FileSecretStore>(home.path() / "secrets")};
  testcloud::StandInCloud cloud;
  platform::FixedInterfaces interfaces{std::vector<platform::InterfaceAddress>{}};
  ManualMainScheduler scheduler;
  ManualClock clock;
  std::unique_ptr<app::VarnoxApp> app;

 private:
  std::shared_ptr<VarnoxAccountManager> account_;
  std::shared_ptr<HostServer> server_;
  std::shared_ptr<ui::PermissionState> permissions_;
  std::shared_ptr<UpdateChecker> checker_;
  std::unique_ptr<app::DashboardUpdateChecker> updater_;
};

}  // namespace varnox::test
