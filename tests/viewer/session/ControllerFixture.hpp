#pragma once

// A session controller on stand-ins: its connection, player, scheduler,
// clipboard and file chooser, with one log across them.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/store/HostStore.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "platform/store/DefaultsStore.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"
#include "tests/platform/ui-bridge/ManualMainScheduler.hpp"
#include "tests/viewer/session/SessionFakes.hpp"
#include "viewer/session/SessionController.hpp"

namespace varnox::test {

inline HostProfile studio() {
  HostProfile host;
  host.name = "Studio";
  host.address = "10.0.0.5";
  return host;
}

// The controller runs on an executor of its own that the test drives; a
// derived fixture may give it another.
template <typename Main = platform::AsioMainExecutor>
class ControllerFixture : public testing::Test {
 protected:
  std::shared_ptr<SessionController> make(UserPreferences preferences = {}, const std::string& remoteOs = "linux") {
    auto client = std::make_shared<FakeSessionClient>(log);
    client_ = client.get();
    SessionController::Parts parts{client, std::make_shared<FakeAudioPlayer>(log), {2, 3}};
    auto controller = SessionController::create(studio(), remoteOs, preferences, environment(), std::move(parts));
    log.take();
    return controller;
  }
  SessionController::Environment environment() { return {main, scheduler, store, *clipboard, files}; }
  FakeSessionClient& client() { return *client_; }
  const SessionClientCallbacks& host() { return client_->callbacks; }
  std::optional<UserPreferences> saved() {
    if (!defaults.contains(HostStore::prefsKey)) return std::nullopt;
    return store.loadPreferences();
  }

  CallLog log;
  Main main;
  ManualMainScheduler scheduler;
  TemporaryFolder temp;
  platform::DefaultsStore defaults{temp.path() / "defaults.json"};
  HostStore store{defaults};
  FakePasteboard pasteboard;
  // The clipboard the controllers are made with.
  HostClipboard* clipboard = &pasteboard;
  FakeFileChooser files;
  FakeSessionClient* client_ = nullptr;
};

using ControllerTest = ControllerFixture<>;

}  // namespace varnox::test
