#pragma once

// Session views on a real session engine whose connection, audio output
// and clock are stand-ins: the test plays the host through the
// connection's callbacks and moves the clock itself. The views draw on a
// private X server with Mesa's OpenGL, as on a desktop.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "core/store/HostStore.hpp"
#include "platform/store/DefaultsStore.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"
#include "tests/platform/ui-bridge/ManualMainScheduler.hpp"
#include "tests/platform/ui-bridge/QtTestLoop.hpp"
#include "tests/support/x11/XvfbServer.hpp"
#include "tests/ui/common/QtTestApplication.hpp"
#include "tests/viewer/session/SessionFakes.hpp"
#include "ui/session/SessionView.hpp"
#include "viewer/session/SessionController.hpp"

namespace varnox::test {

// The test program's Qt application, on its own X server, made once.
inline QApplication& sessionTestApplication() {
  static XvfbServer* server = [] {
    auto* started = new XvfbServer(XvfbServer::Options{1600, 1000, 24});
    setenv("DISPLAY", started->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No session bus: nothing of the desktop the tests run on is reached.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    return started;
  }();
  (void)server;
  return qtTestApplication();
}

inline HostProfile studioHost() {
  HostProfile host;
  host.name = "Studio";
  host.address = "10.0.0.5";
  return host;
}

class SessionFixture : public testing::Test {
 protected:
  std::shared_ptr<SessionController> makeController(const HostProfile& host = studioHost(),
                                                    const std::string& remoteOs = "linux",
                                                    const UserPreferences& preferences = {}) {
    auto client = std::make_shared<FakeSessionClient>(log);
    client_ = client.get();
    SessionController::Parts parts{client, std::make_shared<FakeAudioPlayer>(log), {2, 3}};
    auto controller = SessionController::create(host, remoteOs, preferences, environment(), std::move(parts));
    controllers_.push_back(controller);
    log.take();
    return controller;
  }

  ui::SessionView::Environment viewEnvironment() {
    return {[this](const HostProfile& host, const std::string& remoteOs, const UserPreferences& preferences) {
              return makeController(host, remoteOs, preferences);
            },
            scheduler};
  }

  std::unique_ptr<ui::SessionView> makeView(const UserPreferences& preferences = {},
                                            const HostProfile& host = studioHost()) {
    auto view = std::make_unique<ui::SessionView>(
        host, "linux", preferences, [this] { closeReports.push_back(log.take()); }, viewEnvironment());
    view->resize(1100, 700);
    return view;
  }

  FakeSessionClient& client() { return *client_; }
  // What the engine's connection hears from the host.
  const SessionClientCallbacks& host() { return client_->callbacks; }
  void report(const ConnectionPhase& phase) {
    host().onPhaseChanged(phase);
    settle();
  }
  // Runs what the engine's state changes queued for the views.
  static void settle() { drainQtEvents(); }

  SessionController::Environment environment() { return {main, scheduler, store, pasteboard, files}; }
  // How many engines the views made.
  std::size_t enginesMade() const { return controllers_.size(); }

  QApplication& application = sessionTestApplication();
  platform::QtMainExecutor& main = qtTestMainExecutor();
  CallLog log;
  ManualMainScheduler scheduler;
  TemporaryFolder temp;
  platform::DefaultsStore defaults{temp.path() / "defaults.json"};
  HostStore store{defaults};
  FakePasteboard pasteboard;
  FakeFileChooser files;
  // The log as it stood each time the view told its creator it closed.
  std::vector<std::vector<std::string>> closeReports;

 private:
  FakeSessionClient* client_ = nullptr;
  std::vector<std::weak_ptr<SessionController>> controllers_;
};

}  // namespace varnox::test
