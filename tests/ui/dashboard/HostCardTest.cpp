/*
 * Exercises the dashboard's card for this computer against a real host server and scripted viewers
 * that pair and authenticate over TCP. SetUp shows the dashboard and waits until the server
 * listens, since pairing and streaming need its control port. A viewer's calls block, so they run
 * on another thread while the Qt thread goes on serving them. The tests then act on the card's
 * widgets and check the server, the stores and the card itself, waiting on the Qt loop where the
 * card follows a change in the server.
 */
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "tests/support/viewer/ScriptedViewer.hpp"
#include "tests/ui/common/Screenshots.hpp"
#include "tests/ui/dashboard/DashboardFixture.hpp"
#include "ui/common/HostingFlag.hpp"
#include "ui/dashboard/DashboardView.hpp"
#include "ui/dashboard/DashboardWidgets.hpp"
#include "ui/dashboard/HostCard.hpp"

namespace varnox::test {
namespace {

using ui::dashboard::PlainLabel;

// The dashboard on screen over a host server that listens, and viewers that
// speak the real protocol to it from threads of their own.
class HostCardTest : public DashboardTest {
 protected:
  // No hosting flag is stored in a new test folder, so showing the view is enough to start the
  // server. If the wait fails, the test body is not run.
  void SetUp() override {
    view = std::make_unique<ui::DashboardView>(services(), ui::DashboardViews{});
    view->resize(1100, 700);
    view->show();
    ASSERT_TRUE(runQtEventsUntil([&] { return hostServer().isListening().get(); }));
  }
  // The view goes while the server and services it refers to still exist; the base destructor
  // stops the server afterwards.
  ~HostCardTest() override { view.reset(); }

  ui::DashboardState& state() { return view->state(); }
  QString status() { return child<PlainLabel>(view.get(), "hostStatus")->fullText(); }

  // Opens the pairing window first, because the PIN read next exists only while one is open. PIN
  // and port are read on the Qt thread before the blocking work starts. The connection used here
  // is a temporary that ends with the pairing, so stream() opens its own.
  ScriptedViewer::Identity pair(const std::string& clientId) {
    hostServer().startPairingWindow(300);
    std::string pin = *hostServer().activePairingPin().get();
    std::uint16_t port = hostServer().controlPort();
    ScriptedViewer::Identity identity{clientId};
    auto result = whileServing([&] { return ScriptedViewer::overTcp(port).pair(identity, pin).result; });
    // A missing answer and an answer without "ok" both count as failure.
    EXPECT_TRUE(result && result->value("ok", false)) << clientId;
    return identity;
  }

  // A viewer whose session becomes the active one; kept until the test ends.
  void stream(const ScriptedViewer::Identity& identity) {
    std::uint16_t port = hostServer().controlPort();
    // Capturing locals by reference works because whileServing() returns only after the work has
    // ended.
    viewers.push_back(whileServing([&] {
      auto viewer = std::make_unique<ScriptedViewer>(ScriptedViewer::overTcp(port));
      EXPECT_TRUE(viewer->authenticate(identity).ok());
      return viewer;
    }));
    // Authentication can succeed before the server's observable has changed, so the name is
    // awaited. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(runQtEventsUntil([&] { return hostServer().activeClientName().get() == identity.clientId; }));
  }

  std::unique_ptr<ui::DashboardView> view;
  std::vector<std::unique_ptr<ScriptedViewer>> viewers;
};

TEST_F(HostCardTest, TheCardShowsWhoIsStreamingAndTheSwitchFollowsTheServer) {
  EXPECT_EQ(child<PlainLabel>(view.get(), "hostName")->fullText(), "Studio Desk");
  ASSERT_TRUE(
      runQtEventsUntil([&] { return status() == QString::fromStdString(hostServer().lastStatusNote().get()); }));
  EXPECT_TRUE(status().startsWith("Listening on LAN :"));
  auto* remoteAccess = child<QAbstractButton>(view.get(), "remoteAccessSwitch");
  EXPECT_TRUE(remoteAccess->isChecked());

  stream(pair("viewer-a"));
  ASSERT_TRUE(runQtEventsUntil([&] { return status().startsWith("Streaming to viewer-a · "); }));
  EXPECT_EQ(child<QLabel>(view.get(), "tierCapsule")->text(), "LAN");
  EXPECT_TRUE(child(view.get(), "disconnectClient")->isVisible());
  saveScreenshot(*view, "host-card-streaming");

  // Off: the viewer goes, the server pauses, the flag is stored.
  remoteAccess->click();
  // The status line is waited for first; the checks after it take the rest of the switch-off as
  // done by then.
  ASSERT_TRUE(runQtEventsUntil([&] { return status() == "Remote access paused"; }));
  EXPECT_FALSE(remoteAccess->isChecked());
  EXPECT_FALSE(hostServer().activeClientName().get());
  EXPECT_FALSE(ui::HostingFlag::read(defaults));
  EXPECT_FALSE(child(view.get(), "tierCapsule")->isVisible());
}

TEST_F(HostCardTest, SavingAPinLocksTheHostAndDisconnectsTheViewerAndRemovingItOpensTheHostAgain) {
  stream(pair("viewer-a"));
  child<QPushButton>(view.get(), "accessPinButton")->click();
  auto* card = child<ui::dashboard::HostCard>(view.get(), "thisComputerHostCard");
  ASSERT_TRUE(runQtEventsUntil([&] { return card->accessPinPopover()->isVisible(); }));
  auto* field = child<QLineEdit>(card->accessPinPopover(), "accessPinField");
  auto* save = child<QPushButton>(card->accessPinPopover(), "savePin");
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);

  struct Case {
    const char* typed;
    bool enabled;
  };
  // Spaces are trimmed before the length counts: four blanks leave nothing, "  1234  " leaves four
  // characters and enables the button, and the short "12\n" after it shows that the button turns
  // off again.
  for (Case c :
       {Case{"", false}, Case{"123", false}, Case{"    ", false}, Case{"  1234  ", true}, Case{"12\n", false}}) {
    field->setText(QString::fromUtf8(c.typed));
    Q_EMIT field->textEdited(field->text());
    ASSERT_TRUE(runQtEventsUntil([&] { return save->isEnabled() == c.enabled; })) << '"' << c.typed << '"';
  }

  // Too long: the host server's text in the banner, the popover and the text stay.
  std::string tooLong(33, '7');
  field->setText(QString::fromStdString(tooLong));
  Q_EMIT field->textEdited(field->text());
  save->click();
  EXPECT_EQ(state().messageBannerText(), "Access PIN must be 4–32 characters.");
  EXPECT_TRUE(state().showAccessPinPopover.get());
  EXPECT_EQ(field->text().toStdString(), tooLong);
  EXPECT_FALSE(hostServer().hasAccessPin().get());

  field->setText("  2468  ");
  Q_EMIT field->textEdited(field->text());
  save->click();
  // Checked right after the click without running the loop: the PIN is set during the click.
  // Hiding the popover and letting the viewer go are waited for below.
  EXPECT_TRUE(hostServer().hasAccessPin().get());
  EXPECT_TRUE(hostServer().verifyAccessPin("2468")) << "stored without the spaces";
  EXPECT_EQ(state().newAccessPin.get(), "");
  ASSERT_TRUE(runQtEventsUntil([&] { return !card->accessPinPopover()->isVisible(); }));
  ASSERT_TRUE(runQtEventsUntil([&] { return !hostServer().activeClientName().get(); })) << "the viewer is let go";
  auto* pinButton = child<QPushButton>(view.get(), "accessPinButton");
  ASSERT_TRUE(runQtEventsUntil([&] { return pinButton->text() == "PIN Locked"; }));
  saveScreenshot(*view, "host-card-pin-locked");

  // Reopened: an empty field and the way to remove it.
  pinButton->click();
  ASSERT_TRUE(runQtEventsUntil([&] { return card->accessPinPopover()->isVisible(); }));
  // The pointer found before the popover closed is still good, because the popover is hidden and
  // shown again, not rebuilt.
  EXPECT_EQ(field->text(), "");
  auto* remove = child<QPushButton>(card->accessPinPopover(), "removePin");
  EXPECT_TRUE(remove->isVisible());
  remove->click();
  EXPECT_FALSE(hostServer().hasAccessPin().get());
  ASSERT_TRUE(runQtEventsUntil([&] { return pinButton->text() == "Access PIN"; }));
  ASSERT_TRUE(runQtEventsUntil([&] { return !card->accessPinPopover()->isVisible(); }));
  // A new viewer that gives no access PIN can stream again, which shows more than the button's
  // text does.
  stream(pair("viewer-b"));
}

TEST_F(HostCardTest, RevokingEndsOnlyTheSessionOfThatViewer) {
  ScriptedViewer::Identity a = pair("viewer-a");
  // This viewer pairs but never streams, so revoking it first shows that the session of viewer-a
  // is left alone.
  pair("viewer-b");
  auto* peers = child<QPushButton>(view.get(), "pairedDevicesButton");
  ASSERT_TRUE(runQtEventsUntil([&] { return peers->isVisible() && peers->text() == "Paired (2)"; }));
  stream(a);

  peers->click();
  auto* card = child<ui::dashboard::HostCard>(view.get(), "thisComputerHostCard");
  ASSERT_TRUE(runQtEventsUntil([&] { return card->pairedPeersPopover()->isVisible(); }));
  // The revoke buttons share one object name, so the clientId property tells them apart. Looked up
  // anew on each use, since revoking changes the list; null until the row exists, which is why
  // callers wait before they click.
  auto revokeOf = [&](const char* clientId) -> QPushButton* {
    for (auto* button : card->pairedPeersPopover()->findChildren<QPushButton*>("revokePeer")) {
      if (button->property("clientId").toString() == clientId) return button;
    }
    return nullptr;
  };
  ASSERT_TRUE(runQtEventsUntil([&] { return revokeOf("viewer-b") != nullptr; }));
  revokeOf("viewer-b")->click();
  ASSERT_TRUE(runQtEventsUntil([&] { return peers->text() == "Paired (1)"; }));
  EXPECT_EQ(hostServer().activeClientName().get(), "viewer-a") << "another viewer's key leaves the stream alone";
  EXPECT_TRUE(card->pairedPeersPopover()->isVisible()) << "the popover stays open";

  ASSERT_TRUE(runQtEventsUntil([&] { return revokeOf("viewer-a") != nullptr; }));
  revokeOf("viewer-a")->click();
  ASSERT_TRUE(runQtEventsUntil([&] { return !hostServer().activeClientName().get(); }));
  ASSERT_TRUE(runQtEventsUntil([&] { return !peers->isVisible(); })) << "no peers, no button";
  EXPECT_TRUE(hostServer().pairedPeerIds().get().empty());
}

TEST_F(HostCardTest, ThePermissionBadgesAndTheLaunchAtLoginBoxShowWhatTheSystemDid) {
  auto* screen = child<QPushButton>(view.get(), "screenRecordingBadge");
  EXPECT_EQ(screen->text(), "Screen Recording");
  EXPECT_TRUE(screen->property("granted").toBool());
  // The fixture and the permission state share this object, so the change is seen at the next
  // probe and not before.
  capabilities->report = {false, false};
  screen->click();  // granted or not, a press looks again and starts the poll
  // The scheduler is moved by hand, so the poll begun by the press comes due only when time is
  // advanced by its interval.
  scheduler.advance(ui::PermissionState::pollInterval);
  // Missing, each says what on this desktop would let hosting work.
  ASSERT_TRUE(runQtEventsUntil([&] { return screen->text() == "Screen Recording needs an X11 session"; }));
  EXPECT_FALSE(screen->property("granted").toBool());
  EXPECT_EQ(child<QPushButton>(view.get(), "accessibilityBadge")->text(), "Accessibility needs XTEST");

  auto* login = child<QCheckBox>(view.get(), "launchAtLogin");
  login->click();
  EXPECT_TRUE(loginItem->enabled);
  ASSERT_TRUE(runQtEventsUntil([&] { return login->isChecked(); }));
  loginItem->refuse = true;
  // A click flips a checkbox before any handler can refuse, so the card has to set it back to the
  // login item's real value, which is still on.
  login->click();
  drainQtEvents();
  EXPECT_TRUE(login->isChecked()) << "a refused change shows what is";

  auto* virtualDisplay = child<QCheckBox>(view.get(), "separateVirtualDisplay");
  // The choice has to reach both the running server and the stored defaults, and both are checked
  // straight after the click.
  virtualDisplay->click();
  EXPECT_TRUE(hostServer().useVirtualDisplay().get());
  EXPECT_EQ(defaults.boolean(HostServer::useVirtualDisplayKey), true);
}

}  // namespace
}  // namespace varnox::test
