/*
 * Drives a PermissionState with a scripted session, a hand-moved clock and a login item in a
 * temporary folder, so that neither the real desktop nor real time matters. A test sets the
 * session's report, then refreshes or starts polling and advances the scheduler, and looks at the
 * values or at how often the session was probed. Probe counts are compared with one taken after
 * creation, so probes made while the state is built do not count.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <fstream>
#include <memory>

#include "platform/ui-bridge/ObservableBinding.hpp"
#include "tests/platform/store/TemporaryFolder.hpp"
#include "tests/platform/ui-bridge/ManualMainScheduler.hpp"
#include "tests/platform/ui-bridge/QtTestLoop.hpp"
#include "ui/common/PermissionState.hpp"

namespace varnox::ui {
namespace {

using namespace std::chrono_literals;

// The session as the test sets it, counting how often it was looked at.
struct ScriptedSession final : HostCapabilities {
  HostCapabilityReport probe() override {
    ++probes;
    return report;
  }
  HostCapabilityReport report;
  int probes = 0;
};

class PermissionStateTest : public ::testing::Test {
 protected:
  // The executor and the scheduler go in as plain pointers, so a state must not outlive the
  // fixture. A test may set the session and the login item before calling this, to decide what the
  // state finds first.
  std::shared_ptr<PermissionState> make() { return PermissionState::create({&main, &scheduler, session, autostart}); }

  platform::MainExecutor& main = test::qtTestMainExecutor();
  test::ManualMainScheduler scheduler;
  std::shared_ptr<ScriptedSession> session = std::make_shared<ScriptedSession>();
  test::TemporaryFolder home;
  // Declared after `home`, because members are initialised in order and this one needs the
  // folder's path.
  std::shared_ptr<XdgAutostart> autostart = std::make_shared<XdgAutostart>(home.path(), "/usr/bin/varnox");
};

TEST_F(PermissionStateTest, TheFirstReaderSeesTheRealStateAndOnlyFlipsAreHeard) {
  session->report = {true, false};
  // A result that converts to false means success here: the login item then reads as enabled
  // below.
  ASSERT_FALSE(autostart->setEnabled(true));
  auto state = make();
  EXPECT_TRUE(state->screenRecordingGranted().get());
  EXPECT_FALSE(state->accessibilityGranted().get());
  EXPECT_TRUE(state->launchAtLoginEnabled().get());
  EXPECT_FALSE(state->allHostPermissionsGranted());

  test::drainQtEvents();  // the notifications of the first read
  int heard = 0;
  QObject view;
  platform::watch(
      &view, [&] { ++heard; }, state->screenRecordingGranted(), state->accessibilityGranted(),
      state->launchAtLoginEnabled());
  state->refresh();
  test::drainQtEvents();
  EXPECT_EQ(heard, 0) << "the same three values notify nobody";

  session->report = {true, true};
  state->refresh();
  test::drainQtEvents();
  // One of the three watched values flipped, and the watcher runs once for it.
  EXPECT_EQ(heard, 1);
  EXPECT_TRUE(state->allHostPermissionsGranted());
}

TEST_F(PermissionStateTest, LaunchAtLoginShowsWhatTheSystemReallyDid) {
  auto state = make();
  state->setLaunchAtLogin(true);
  EXPECT_TRUE(state->launchAtLoginEnabled().get());
  EXPECT_TRUE(std::filesystem::exists(home.path() / "autostart" / "varnox.desktop"));
  state->setLaunchAtLogin(false);
  EXPECT_FALSE(state->launchAtLoginEnabled().get());

  // A login item that cannot be written leaves the switch off.
  std::filesystem::remove_all(home.path() / "autostart");
  // A plain file under the folder's name keeps the folder from being made, so the write fails
  // whatever rights the test runs with. The folder has to be removed first, as a stream cannot
  // open a directory.
  std::ofstream(home.path() / "autostart") << "in the way";
  state->setLaunchAtLogin(true);
  EXPECT_FALSE(state->launchAtLoginEnabled().get());
}

TEST_F(PermissionStateTest, APollRefreshesEveryIntervalUntilBothHoldFirstOneIntervalAfterItsStart) {
  session->report = {false, false};
  auto state = make();
  int afterCreation = session->probes;
  state->requestScreenRecording();
  scheduler.advance(PermissionState::pollInterval - 1ms);
  EXPECT_EQ(session->probes, afterCreation) << "no refresh at once";
  scheduler.advance(1ms);
  EXPECT_EQ(session->probes, afterCreation + 1);

  session->report = {true, false};  // only one of the two
  scheduler.advance(PermissionState::pollInterval * 3);
  // One probe from the first interval and three from these make four: a single grant does not end
  // the loop.
  EXPECT_EQ(session->probes, afterCreation + 4);
  EXPECT_TRUE(state->screenRecordingGranted().get());

  session->report = {true, true};
  scheduler.advance(PermissionState::pollInterval);
  EXPECT_EQ(session->probes, afterCreation + 5);
  EXPECT_EQ(scheduler.pendingCount(), 0u) << "the loop ended";
  scheduler.advance(PermissionState::pollInterval * 4);
  EXPECT_EQ(session->probes, afterCreation + 5);
}

TEST_F(PermissionStateTest, PollingWithEverythingGrantedRefreshesOnceThenEnds) {
  session->report = {true, true};
  auto state = make();
  int afterCreation = session->probes;
  state->startPollingWhileNeeded();
  scheduler.advance(PermissionState::pollInterval * 5);
  // The loop refreshes before it decides whether to go on, hence one probe even with everything
  // granted.
  EXPECT_EQ(session->probes, afterCreation + 1);
}

TEST_F(PermissionStateTest, ANewRequestReplacesTheRunningLoop) {
  auto state = make();
  int afterCreation = session->probes;
  state->requestScreenRecording();
  // Half an interval sets the two loops apart. The second one probes at 1.5, 2.5, 3.5 and 4.5
  // intervals, four times; a first loop left running would add probes at 1, 2, 3 and 4.
  scheduler.advance(PermissionState::pollInterval / 2);
  state->requestAccessibility();
  EXPECT_EQ(scheduler.pendingCount(), 1u);
  scheduler.advance(PermissionState::pollInterval * 4);
  EXPECT_EQ(session->probes, afterCreation + 4) << "one loop, counted from the second request";
}

TEST_F(PermissionStateTest, ALoopEndsWithItsStateAndWithStop) {
  auto state = make();
  int probes = session->probes;
  state->startPollingWhileNeeded();
  state->stop();
  scheduler.advance(PermissionState::pollInterval * 2);
  EXPECT_EQ(session->probes, probes);

  state->startPollingWhileNeeded();
  // This drops the test's reference while a step is still scheduled. If that step kept the state
  // alive, the probe count would go on rising.
  state.reset();
  scheduler.advance(PermissionState::pollInterval * 2);
  EXPECT_EQ(session->probes, probes);
}

}  // namespace
}  // namespace varnox::ui
