#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <QApplication>
#include <QMenu>
#include <QTimer>

#include "app/VarnoxApp.hpp"
#include "platform/ui-bridge/TerminationSignals.hpp"
#include "tests/app/ShellFixture.hpp"
#include "tests/ui/common/Screenshots.hpp"
#include "ui/common/HostingFlag.hpp"

namespace varnox::app {
namespace {

using namespace std::chrono_literals;

// Whether a port of this machine can be taken again, of the given socket type.
bool portIsFree(std::uint16_t port, int type) {
  platform::UniqueFd socket(::socket(AF_INET, type, 0));
  // With this option, old TCP connections that are still winding down do not block the bind, while
  // a socket that is still listening does.
  int yes = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // The address stays zero, which means all local addresses, so a TCP listener on just one of them
  // also makes the port count as taken.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  return ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

class VarnoxAppTest : public test::ShellTest {
 protected:
  // Pumps events until the host listens and gives false when the wait runs out, so the caller
  // decides whether that ends the test.
  bool listening() {
    return test::runQtEventsUntil([&] { return hostServer().isListening().get(); });
  }
};

TEST_F(VarnoxAppTest, LaunchStartsHostingUnlessTheStoredFlagIsFalse) {
  struct Case {
    const char* name;
    std::function<void(platform::DefaultsStore&)> store;
    bool hosting;
  };
  // Only a stored boolean false keeps the host off. An absent flag starts it, and so does the text
  // "false", which is not a boolean.
  const Case cases[] = {
      {"absent", [](platform::DefaultsStore&) {}, true},
      {"false", [](platform::DefaultsStore& d) { d.setBoolean(ui::HostingFlag::key, false); }, false},
      {"true", [](platform::DefaultsStore& d) { d.setBoolean(ui::HostingFlag::key, true); }, true},
      {"a text", [](platform::DefaultsStore& d) { d.setString(ui::HostingFlag::key, "false"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has a defaults file of its own, so the flag of one row cannot reach the next.
    test::TemporaryFolder folder;
    platform::DefaultsStore store(folder.path() / "defaults.json");
    c.store(store);
    // The one fixture's server, started or not by each case in turn.
    hostServer().stop();
    // The delegate is a temporary and is gone after this statement, so the hosting it starts has
    // to go on without it.
    VarnoxAppDelegate({&hostServer(), &account(), &permissions(), &hostStore, &store, &main(), &updater(), {}})
        .applicationDidFinishLaunching();
    if (c.hosting) {
      EXPECT_TRUE(listening());
    } else {
      // Gives a wrongly queued start the chance to run before the check that nothing listens.
      test::drainQtEvents();
      EXPECT_FALSE(hostServer().isListening().get());
    }
  }
  EXPECT_TRUE(cloud.requests().empty()) << "signed out: no network";
}

TEST_F(VarnoxAppTest, ASignedInLaunchRegistersThisComputerWithItsHostingFlagWithoutWaiting) {
  const std::string id = signedIn().user.user_id;
  // An empty optional means that no device is registered, which differs from a registered device
  // whose flag is false.
  auto hostEnabled = [&]() -> std::optional<bool> {
    std::vector<CloudDevice> devices = cloud.devicesOf(id);
    if (devices.empty()) return std::nullopt;
    return devices.front().host_enabled;
  };
  defaults.setBoolean(ui::HostingFlag::key, false);
  // Held before the launch, so the cloud cannot answer until the release below. That the launch
  // returns at all shows it did not wait for the answer.
  cloud.holdRoute("POST", "/v1/devices/register");
  VarnoxAppDelegate(services()).applicationDidFinishLaunching();
  ASSERT_TRUE(test::runQtEventsUntil([&] { return cloud.heldCount("POST", "/v1/devices/register") == 1; }));
  // Tests that the optional is empty, not that the flag is false.
  EXPECT_FALSE(hostEnabled()) << "launching finished while the cloud had not answered";
  cloud.releaseRoute("POST", "/v1/devices/register");
  ASSERT_TRUE(test::runQtEventsUntil([&] { return hostEnabled().has_value(); }));
  // Compares the value inside: the device is now registered, with hosting off.
  EXPECT_EQ(hostEnabled(), false);

  defaults.setBoolean(ui::HostingFlag::key, true);
  VarnoxAppDelegate(services()).applicationDidFinishLaunching();
  EXPECT_TRUE(test::runQtEventsUntil([&] { return hostEnabled() == true; }));
  EXPECT_TRUE(listening());
}

TEST_F(VarnoxAppTest, AHostServerThatCannotListenLeavesTheProgramRunningAndSaysWhy) {
  platform::UniqueFd blocker(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is zero here, so the system picks a free one, and getsockname reads back which.
  ASSERT_EQ(::bind(blocker.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker.get(), 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(blocker.get(), reinterpret_cast<sockaddr*>(&address), &length);
  // This has to be the first call of hostServer(), as the port counts only when the server is
  // made. Later calls without a port return this same server.
  hostServer(ListenPort::fixed(ntohs(address.sin_port)));

  VarnoxApp& shell = makeApp();
  VarnoxAppDelegate(services()).applicationDidFinishLaunching();
  ASSERT_TRUE(test::runQtEventsUntil(
      [&] { return hostServer().lastStatusNote().get().starts_with("Failed starting host: "); }));
  EXPECT_FALSE(hostServer().isListening().get());
  // No flag is stored, so the launch did want to host, yet the header says Paused because it goes
  // by the listener.
  EXPECT_EQ(trayMenuLines(shell.trayMenuState()).front().text, "Varnox Host · Paused");
}

TEST_F(VarnoxAppTest, RemoteAccessStoresTheFlagAndFollowsTheListenerNotTheClick) {
  VarnoxApp& shell = makeApp();
  shell.perform(TrayAction::remoteAccess, true);
  // The flag is stored by the time perform returns, while the listener comes up in later events
  // and has to be awaited.
  EXPECT_TRUE(ui::HostingFlag::read(defaults));
  ASSERT_TRUE(listening());
  EXPECT_TRUE(shell.trayMenuState().isListening);

  shell.perform(TrayAction::remoteAccess, false);
  EXPECT_FALSE(ui::HostingFlag::read(defaults));
  EXPECT_FALSE(hostServer().isListening().get()) << "stopping takes effect at once";
}

TEST_F(VarnoxAppTest, RemoteAccessSwitchedWhileSignedInIsToldToTheCloud) {
  signedIn();
  VarnoxApp& shell = makeApp();
  shell.perform(TrayAction::remoteAccess, false);
  // The body must match exactly, so the request may carry nothing but the hosting flag. The path
  // is compared only up to the part that names the device.
  auto told = [&](const std::string& body) {
    for (const auto& request : cloud.requests()) {
      if (request.method == "PATCH" && request.path.starts_with("/v1/devices/") && request.body == body) return true;
    }
    return false;
  };
  EXPECT_TRUE(test::runQtEventsUntil([&] { return told(R"({"host_enabled":false})"); }));
}

TEST_F(VarnoxAppTest, APairingPinWhilePausedStartsListeningKeepsTheFlagAndAsksForTheQrSheet) {
  defaults.setBoolean(ui::HostingFlag::key, false);
  VarnoxApp& shell = makeApp();
  shell.perform(TrayAction::generatePairingPin, false);
  ASSERT_TRUE(listening());
  // A PIN starts the listener for now but leaves the stored false alone, so the next launch would
  // again not host.
  EXPECT_FALSE(ui::HostingFlag::read(defaults));
  ASSERT_TRUE(shell.mainWindow());
  // The dashboard of the window it opened serves the request.
  auto* dashboard = dynamic_cast<ui::DashboardView*>(shell.mainWindow()->centralWidget());
  ASSERT_TRUE(dashboard);
  // The request has moved on: the dashboard's own state asks for the sheet, and the host server's
  // pending mark is cleared.
  EXPECT_TRUE(dashboard->state().showPairingQRSheet.get());
  EXPECT_FALSE(hostServer().pendingShowPairingQRSheet().get());
  std::optional<std::string> pin = shell.trayMenuState().pairingPin;
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->size(), 6u);

  shell.perform(TrayAction::generatePairingPin, false);
  EXPECT_NE(shell.trayMenuState().pairingPin, pin) << "a second PIN replaces the first";
}

TEST_F(VarnoxAppTest, TheTrayFollowsTheHostAndDropsThePinAtTheFirstBuildAfterItsWindow) {
  VarnoxApp& shell = makeApp(true);
  // Rebuilding refills this same menu, so the reference holds for the whole test.
  QMenu& menu = shell.trayMenu()->menu();
  EXPECT_EQ(menu.actions().front()->text(), "Varnox Host · Paused");
  shell.perform(TrayAction::generatePairingPin, false);
  ASSERT_TRUE(test::runQtEventsUntil([&] { return menu.actions().front()->text() == "Varnox Host · Listening"; }))
      << "rebuilt when the host's state changed, without being opened";
  // A copy, so that hasPinLine can still look for the old PIN once the host has dropped it.
  std::optional<std::string> pin = hostServer().activePairingPin().get();
  ASSERT_TRUE(pin);
  auto hasPinLine = [&] {
    for (QAction* action : menu.actions()) {
      if (action->text() == QString::fromStdString("Pairing PIN: " + *pin)) return true;
    }
    return false;
  };
  EXPECT_TRUE(hasPinLine());
  menu.popup(QPoint(0, 0));
  ASSERT_TRUE(test::runQtEventsUntil([&] { return menu.isVisible(); }));
  test::saveScreenshot(menu, "xvfb-tray-pairing-pin");
  menu.hide();

  // The host server runs on the fixture's manual clock, so this ends the pairing window without
  // real waiting. The rebuild then reads a state that has no PIN.
  clock.advance(std::chrono::seconds(301));
  shell.trayMenu()->rebuild();
  EXPECT_FALSE(hasPinLine());
  EXPECT_FALSE(hostServer().activePairingPin().get());
}

TEST_F(VarnoxAppTest, QuitStopsTheHostServerAndFreesItsPorts) {
  VarnoxApp& shell = makeApp();
  shell.perform(TrayAction::remoteAccess, true);
  ASSERT_TRUE(listening());
  // Both ports were chosen by the system, so they are noted while the server still holds them.
  std::uint16_t control = hostServer().controlPort();
  std::uint16_t media = hostServer().mediaPort();
  QTimer::singleShot(0, [&] { shell.perform(TrayAction::quit, false); });
  QApplication::exec();
  // Checked without pumping events, so the host must have stopped by the time the event loop
  // returned.
  EXPECT_FALSE(hostServer().isListening().get());
  EXPECT_TRUE(portIsFree(control, SOCK_STREAM));
  // The media port is a datagram port, and TCP and UDP ports are taken independently, so it needs
  // its own socket type.
  EXPECT_TRUE(portIsFree(media, SOCK_DGRAM));
}

TEST_F(VarnoxAppTest, SigtermQuitsTheSameWay) {
  VarnoxApp& shell = makeApp();
  shell.perform(TrayAction::remoteAccess, true);
  ASSERT_TRUE(listening());
  std::uint16_t control = hostServer().controlPort();
  // Must be in place before the signal is raised, since the default action of SIGTERM would end
  // the test process.
  platform::TerminationSignals termination([&](int) { shell.quit(); });
  QTimer::singleShot(0, [] { ::raise(SIGTERM); });
  QApplication::exec();
  EXPECT_TRUE(portIsFree(control, SOCK_STREAM));
}

TEST_F(VarnoxAppTest, WithoutATrayClosingTheMainWindowQuitsAndStopsHosting) {
  VarnoxApp& shell = makeApp();
  shell.perform(TrayAction::remoteAccess, true);
  ASSERT_TRUE(listening());
  // Set only in the aboutToQuit handler, so it shows that closing the window led to a real quit of
  // the application.
  bool stoppedOnQuit = false;
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [&] {
    shell.stopServices();
    stoppedOnQuit = true;
  });
  shell.openMainWindow();
  ASSERT_TRUE(test::runQtEventsUntil([&] { return shell.mainWindow()->isVisible(); }));
  EXPECT_TRUE(shell.mainWindow()->findChild<QWidget*>("notice")) << "it says once why";
  test::saveScreenshot(*shell.mainWindow(), "xvfb-main-window-no-tray");
  QTimer::singleShot(0, [&] { shell.mainWindow()->close(); });
  QApplication::exec();
  EXPECT_TRUE(stoppedOnQuit);
  EXPECT_FALSE(hostServer().isListening().get());
  // The same shell opens its window again and must remember that the notice was already shown.
  shell.openMainWindow();
  EXPECT_FALSE(shell.mainWindow()->findChild<QWidget*>("notice")) << "only once";
}

TEST_F(VarnoxAppTest, TheSettingsWindowShowsWhatWasLastSavedEachTimeItOpens) {
  VarnoxApp& shell = makeApp();
  // Loaded first and then changed, so the other preferences keep their stored values.
  UserPreferences saved = hostStore.loadPreferences();
  saved.bitrateMbps = 42;
  hostStore.savePreferences(saved);
  shell.openSettingsWindow();
  EXPECT_EQ(shell.preferences().bitrateMbps, 42);
  test::saveScreenshot(*shell.settingsWindow(), "xvfb-settings-window");
  shell.settingsWindow()->close();
  // Saved past the shell, which still holds 42 from the first opening. Only a fresh read of the
  // store at the second opening gives 7.
  saved.bitrateMbps = 7;
  hostStore.savePreferences(saved);
  shell.openSettingsWindow();
  EXPECT_EQ(shell.preferences().bitrateMbps, 7);
}

}  // namespace
}  // namespace varnox::app
