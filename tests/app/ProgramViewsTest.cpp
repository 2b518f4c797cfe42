/*
 * Makes the dashboard's sheets and session view through the factories of app::ProgramViews and
 * drives them against a host server on loopback. That host has a keychain, defaults file and
 * receive folder of its own, so viewer and host keep separate identities inside one process.
 * Whatever ends in a later event is awaited by pumping Qt events until a condition holds. The
 * second test carries one profile all the way: from the pairing link through the direct sheet into
 * a session that connects and closes again.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ProgramViews.hpp"
#include "core/model/PairingURI.hpp"
#include "platform/ui-bridge/QtMainScheduler.hpp"
#include "tests/app/ShellFixture.hpp"
#include "tests/support/media/RecordingMedia.hpp"
#include "tests/support/pulse/PulseServer.hpp"
#include "ui/session/SessionView.hpp"
#include "ui/sheets/CloudAuthSheet.hpp"
#include "ui/sheets/DirectConnectSheet.hpp"
#include "ui/sheets/PairingQRCodeSheet.hpp"
#include "viewer/session/SessionController.hpp"

// The program's own views, made as the program makes them, over a real host
// server on loopback whose media objects only write down what they were asked.
namespace varnox::test {
namespace {

// Given to every event wait in this file, in place of the default limit the other shell tests use.
constexpr std::chrono::seconds patience{30};

class ProgramViewsTest : public ShellTest {
 protected:
  // Members are initialised before this body runs, so the addresses of the keychain, defaults and
  // interfaces put in the setup are valid. The host is only created here; listeningHost() or the
  // QR sheet starts it.
  ProgramViewsTest() {
    HostServer::Setup setup;
    setup.main = &main();
    setup.keychain = &hostKeychain;
    setup.defaults = &hostDefaults;
    setup.media = std::make_shared<RecordingMediaFactory>(mediaLog);
    setup.controlPort = ListenPort::anyFree();
    setup.mediaPort = ListenPort::anyFree();
    setup.interfaces = &interfaces;
    setup.hostName = "Test Host";
    setup.receiveFolder = hostHome.path() / "Downloads";
    host = HostServer::create(std::move(setup));
  }

  // Stopping comes first because the host holds plain pointers to the stores below, which are
  // still alive while this body runs. Draining then lets events that are already queued run before
  // the members go.
  ~ProgramViewsTest() override {
    host->stop();
    drainQtEvents();
  }

  void SetUp() override {
    ShellTest::SetUp();
    // GTEST_SKIP in the base returns from the base's SetUp only. Without this check the code below
    // would go on and dereference the null xvfb() pointer.
    if (IsSkipped()) return;
    if (auto reason = PulseServer::unavailableReason()) GTEST_SKIP() << *reason;
    sound = std::make_unique<PulseServer>();
    // The identity comes from the base's keychain, not from hostKeychain, so the viewer is a
    // different party from the host. ProgramViews is declared last and so destroyed first, before
    // the services it was given by address.
    program = std::make_unique<app::ProgramViews>(app::ProgramViews::Services{
        &main(), &qtScheduler, &hostStore, &account(), host.get(),
        [this] { return keychain.loadOrCreateClientIdentity(); }, xvfb()->display(), sound->server()});
  }

  // Starting shows its result only in later events, so this pumps until the host listens. It
  // throws because gtest's fatal assertions need a function that returns void.
  HostServer& listeningHost() {
    host->start();
    if (!runQtEventsUntil([this] { return host->isListening().get(); }, patience)) {
      throw std::runtime_error("the host server never listened: " + host->lastStatusNote().get());
    }
    return *host;
  }

  TemporaryFolder hostHome;
  KeychainStore hostKeychain{std::make_shared<platform::FileSecretStore>(hostHome.path() / "secrets")};
  platform::DefaultsStore hostDefaults{hostHome.path() / "defaults.json"};
  std::shared_ptr<MediaLog> mediaLog = std::make_shared<MediaLog>();
  std::shared_ptr<HostServer> host;
  platform::QtMainScheduler qtScheduler;
  std::unique_ptr<PulseServer> sound;
  std::unique_ptr<app::ProgramViews> program;
};

TEST_F(ProgramViewsTest, EachSheetFactoryGivesItsSheetOverTheProgramsServices) {
  ui::DashboardViews views = program->views();
  int dismissals = 0;
  // One counter serves all three sheets. None is closed by the test, so it has to be zero at the
  // end.
  auto dismiss = [&dismissals] { ++dismissals; };

  std::unique_ptr<QWidget> account(views.accountSheet(dismiss));
  EXPECT_NE(dynamic_cast<ui::CloudAuthSheet*>(account.get()), nullptr);
  std::unique_ptr<QWidget> direct(views.directPairingSheet([](const HostProfile&) {}, dismiss));
  EXPECT_NE(dynamic_cast<ui::DirectConnectSheet*>(direct.get()), nullptr);

  // The QR sheet starts the host server it was given and shows its pairing window.
  std::unique_ptr<QWidget> qr(views.pairingQrSheet(dismiss));
  auto* qrSheet = dynamic_cast<ui::PairingQRCodeSheet*>(qr.get());
  ASSERT_NE(qrSheet, nullptr);
  qrSheet->show();
  // All three conditions are awaited together, since the PIN is dereferenced below and must exist
  // by then.
  ASSERT_TRUE(runQtEventsUntil(
      [&] { return qrSheet->showsActiveWindow() && host->activePairingPin().get() && host->isListening().get(); },
      patience))
      << host->lastStatusNote().get();
  QLabel* pin = qrSheet->findChild<QLabel*>("pin");
  ASSERT_NE(pin, nullptr);
  // The label may hold more than the digits, so the PIN is looked for inside its text.
  EXPECT_NE(pin->text().toStdString().find(*host->activePairingPin().get()), std::string::npos)
      << pin->text().toStdString();
  EXPECT_EQ(dismissals, 0);
}

TEST_F(ProgramViewsTest, PairsFromTheDirectSheetThenTheSessionViewConnectsToThatHost) {
  HostServer& server = listeningHost();
  // The window has to be open before the next line, which dereferences the pairing link.
  server.startPairingWindow(300);
  const std::string link = *server.activePairingURI().get();
  ui::DashboardViews views = program->views();

  std::vector<HostProfile> paired;
  int dismissals = 0;
  std::unique_ptr<QWidget> sheet(views.directPairingSheet(
      [&paired](const HostProfile& profile) { paired.push_back(profile); }, [&dismissals] { ++dismissals; }));
  sheet->show();
  QLineEdit* uri = sheet->findChild<QLineEdit*>("pairingUri");
  QAbstractButton* pair = sheet->findChild<QAbstractButton*>("pairHost");
  ASSERT_NE(uri, nullptr);
  ASSERT_NE(pair, nullptr);
  uri->setText(QString::fromStdString(link));
  QTest::mouseClick(pair, Qt::LeftButton);
  // The click only sets pairing going; the profile arrives through the callback in a later event.
  ASSERT_TRUE(runQtEventsUntil([&] { return !paired.empty(); }, patience));
  const HostProfile profile = paired.front();
  EXPECT_EQ(profile.name, "Test Host");
  // The setup asked for any free port, so the profile must carry the port the server really got.
  EXPECT_EQ(profile.tcpPort, server.controlPort());
  EXPECT_EQ(profile.serverEd25519PubB64, PairingURI::parse(link)->serverPubB64.value());
  EXPECT_EQ(dismissals, 1);
  ASSERT_EQ(server.pairedPeerIds().get().size(), 1u);
  // The size check above makes this the one paired viewer. Its id is kept to compare with the
  // client the host admits later.
  const std::string viewerId = server.pairedPeerIds().get().front();

  int closes = 0;
  std::unique_ptr<QWidget> widget(views.sessionView(ui::ActiveViewerSession{Uuid::random(), profile, "linux"},
                                                    UserPreferences{}, [&closes] { ++closes; }));
  auto* session = dynamic_cast<ui::SessionView*>(widget.get());
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->controller().host(), profile);
  session->resize(960, 600);
  session->show();
  ASSERT_TRUE(runQtEventsUntil([&] { return session->controller().phase().get().isConnected(); }, patience))
      << session->controller().phase().get().message();
  // The host admitted the viewer it paired with, not some other one.
  ASSERT_TRUE(runQtEventsUntil([&] { return server.activeClientId().get() == viewerId; }, patience));

  // The widget pointer still owns the view after closing, so the controller can be asked for its
  // phase below.
  session->closeSession();
  ASSERT_TRUE(runQtEventsUntil([&] { return closes == 1; }, patience));
  EXPECT_EQ(session->controller().phase().get().kind(), ConnectionPhase::Case::disconnected);
  // The host drops its client in its own time, apart from the viewer's phase, so this is awaited
  // too.
  EXPECT_TRUE(runQtEventsUntil([&] { return !server.activeClientId().get(); }, patience));
}

}  // namespace
}  // namespace varnox::test
