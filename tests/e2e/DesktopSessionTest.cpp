/*
 * Drives one session end to end: a session controller in this process, shown in a Qt window on the
 * viewer's display, connects to a host program on a second display. The test changes colours and
 * clipboard text on one desktop and waits for them to appear on the other. The desktops must exist
 * before the Qt application, which needs the display's name, and pairing must give a profile
 * before the controller can be made. Waits on the session use QTest::qWaitFor, which keeps this
 * thread's Qt events running meanwhile.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include "core/store/HostStore.hpp"
#include "host/media/X11HostClipboard.hpp"
#include "platform/store/DefaultsStore.hpp"
#include "platform/ui-bridge/QtMainExecutor.hpp"
#include "platform/ui-bridge/QtMainScheduler.hpp"
#include "platform/x11/X11Clipboard.hpp"
#include "tests/platform/x11/ScreenPainter.hpp"
#include "tests/support/desktop/DesktopPair.hpp"
#include "tests/support/desktop/E2eViewer.hpp"
#include "tests/support/testhost/TestHostProcess.hpp"
#include "tests/viewer/session/VideoSurfaces.hpp"
#include "viewer/session/GlVideoRenderer.hpp"
#include "viewer/session/OpusAudioPlayer.hpp"
#include "viewer/session/SessionController.hpp"
#include "viewer/session/SessionFileChooser.hpp"
#include "viewer/session/VarnoxSessionClient.hpp"

namespace varnox::test {
namespace {

// In milliseconds, as qWaitFor takes it. It is a ceiling for each wait, not a delay: a wait ends
// as soon as its condition holds.
constexpr int qtPatience = 30000;

// The application on the viewer's own display, as the program runs there.
QApplication& applicationOn(const std::string& display) {
  // Made on the first call only; a later call gets the same application, whatever display it
  // names.
  static QApplication* application = [&] {
    // Set before the constructor runs, since Qt picks its platform plugin and display there; the 1
    // replaces inherited values.
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "varnox_e2e_session_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *application;
}

// Ranges rather than equality, as video coding shifts colours: (238, 20, 15) still counts as red.
// No pixel can pass both tests, so the old colour never satisfies a wait for the new one.
bool isRed(QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60; }
bool isBlue(QRgb pixel) { return qBlue(pixel) > 200 && qRed(pixel) < 60 && qGreen(pixel) < 60; }

// Null when the display's clipboard can't be opened, with the reason recorded as a failure that
// doesn't stop the test; the caller checks before use.
std::unique_ptr<platform::X11Clipboard> clipboardOn(const std::string& display) {
  std::string whyNot;
  auto clipboard = platform::X11Clipboard::open(display, platform::X11Clipboard::Reading::textOnly, whyNot);
  if (!clipboard) ADD_FAILURE() << whyNot;
  return clipboard;
}

// The session as the program runs it on the viewer's desktop: the session
// controller on the real client, the video view that shows its pictures,
// the real sound player and the desktop's own clipboard, against the host
// program on the other desktop.
TEST(DesktopSessionTest, TheSessionWindowShowsTheHostsScreenAndSharesTheDesktopsClipboard) {
  if (auto reason = DesktopPair::unavailableReason()) GTEST_SKIP() << *reason;
  DesktopPair pair;
  ScreenPainter painter(pair.host().display());
  Window pattern = painter.window(0, 0, 960, 1080, 0xff0000);
  TestHostProcess host(pair.host(), pair.isolated());
  applicationOn(pair.viewer().display());

  platform::QtMainExecutor main;
  platform::QtMainScheduler scheduler;
  const std::filesystem::path folder = pair.viewer().dataFolder();
  platform::DefaultsStore defaults(folder / "defaults.json");
  HostStore store(defaults);
  X11HostClipboard pasteboard(pair.viewer().display(), true);
  QtFileChooser files;

  // The client's pool is made on a thread of the viewer's namespace, so
  // that every socket it opens later is there; pairing runs there too.
  const ClientIdentity identity{Uuid::random().lowerText(), platform::Ed25519PrivateKey::generate()};
  // The seed and id are copied into the lambda, so each call rebuilds the same identity, and the
  // client presents the one that was paired.
  const platform::Key32 seed = identity.signingKey.seed();
  auto identityOf = [clientId = identity.clientId, seed] {
    return ClientIdentity{clientId, platform::Ed25519PrivateKey::fromSeed(seed)};
  };
  std::shared_ptr<VarnoxClient> client;
  std::optional<HostProfile> profile;
  pair.viewer().runIn([&] {
    VarnoxClient::Environment environment;
    environment.main = &main;
    environment.identity = identityOf;
    client = VarnoxClient::create(std::move(environment));
    std::promise<platform::Outcome<HostProfile>> paired;
    const TestHostProcess::Pairing& line = host.pairing();
    VarnoxClient::pair(
        line.link.host, line.link.port, line.pin, line.link.serverPubB64, "E2E Desktop",
        [&paired](platform::Outcome<HostProfile> outcome) { paired.set_value(std::move(outcome)); },
        PairingEnvironment{identityOf, ClientTunables{}});
    // Blocks until the callback has run, which keeps the promise it refers to alive. A failure
    // just leaves the profile empty: a fatal assertion in here would leave only the lambda, not
    // the test.
    platform::Outcome<HostProfile> outcome = paired.get_future().get();
    if (outcome.ok()) profile = outcome.get();
  });
  ASSERT_TRUE(profile) << "pairing failed";

  UserPreferences preferences;
  preferences.preferredCodec = VideoCodec::h264420;
  auto controller =
      SessionController::create(*profile, "linux", preferences, {main, scheduler, store, pasteboard, files},
                                {std::make_shared<VarnoxSessionClient>(client),
                                 std::make_shared<OpusAudioPlayer>(pair.viewer().soundServer()),
                                 {}});
  auto view = std::make_unique<test::ShownSurface>(thisMachine().path, 960, 540);
  controller->rendererBox().attach(view->surface());

  controller->start({960, 540}, 1.0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller->phase().get().isConnected(); }, qtPatience));
  // The host's screen fills the view; the pattern's middle is a quarter in.
  auto shown = [&](bool (*looks)(QRgb)) {
    // On a screen 1920 wide the red half's middle is x = 480, y = 540; at the view's half scale
    // that is (240, 270).
    return QTest::qWaitFor([&] { return looks(test::onScreen(view->widget()).pixel(240, 270)); }, qtPatience);
  };
  EXPECT_TRUE(shown(isRed)) << "the host's screen is shown";
  painter.fill(pattern, 0, 0, 960, 1080, 0x0000ff);
  EXPECT_TRUE(shown(isBlue)) << "and its change";

  // The desktops' own clipboards: what a program copies on one can be
  // pasted on the other.
  std::unique_ptr<platform::X11Clipboard> hostClipboard = clipboardOn(pair.host().display());
  std::unique_ptr<platform::X11Clipboard> viewerClipboard = clipboardOn(pair.viewer().display());
  ASSERT_TRUE(hostClipboard && viewerClipboard);
  hostClipboard->setText("copied on the host desktop");
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return viewerClipboard->contents().text == "copied on the host desktop"; }, qtPatience));
  // A different text from the first, which the host's clipboard already holds, so only a real
  // transfer can end the wait.
  viewerClipboard->setText("copied on the viewer desktop");
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return hostClipboard->contents().text == "copied on the viewer desktop"; }, qtPatience));

  controller->stop();
  EXPECT_TRUE(QTest::qWaitFor([&] { return controller->phase().get().kind() == ConnectionPhase::Case::disconnected; },
                              qtPatience));
  // The view goes first, while the controller its surface is attached to still exists.
  view.reset();
  controller.reset();
  // A weak reference doesn't keep the client alive, so it expires only once every other owner has
  // let go too; a client still held somewhere fails the wait.
  std::weak_ptr<VarnoxClient> gone = client;
  client.reset();
  EXPECT_TRUE(QTest::qWaitFor([&] { return gone.expired(); }, qtPatience));
  EXPECT_TRUE(host.running()) << host.log();
}

}  // namespace
}  // namespace varnox::test
