/*
 * Brings the program's windows into a table of named states and scans the text in each for layout
 * faults. For each state a fresh World builds the services, opens the main window and lets the
 * state's steps drive it through observable values, clicks and typed text; the steps hand back the
 * window to check. Time in the host and the scheduler is manual and the session's remote end is a
 * fake whose callbacks the steps call, so a passing state can be held still. Two further tests use
 * the same World for keyboard focus in sheets and for the main window's identity across a session.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/MainWindow.hpp"
#include "app/SettingsWindow.hpp"
#include "app/TrayMenu.hpp"
#include "platform/base/UniqueFd.hpp"
#include "tests/support/media/RecordingMedia.hpp"
#include "tests/support/viewer/ScriptedViewer.hpp"
#include "tests/support/x11/XvfbServer.hpp"
#include "tests/ui/common/Screenshots.hpp"
#include "tests/ui/common/VisibleTexts.hpp"
#include "tests/ui/dashboard/DashboardFixture.hpp"
#include "tests/ui/sheets/SheetTesting.hpp"
#include "tests/viewer/session/SessionFakes.hpp"
#include "ui/common/UiText.hpp"
#include "ui/dashboard/DashboardView.hpp"
#include "ui/dashboard/DashboardWidgets.hpp"
#include "ui/dashboard/PreferencesForm.hpp"
#include "ui/session/PlainTextLabel.hpp"
#include "ui/session/SessionView.hpp"
#include "ui/session/SettingsPopoverWindow.hpp"
#include "ui/session/TopPillBar.hpp"
#include "ui/sheets/CloudAuthSheet.hpp"
#include "ui/sheets/DirectConnectSheet.hpp"
#include "ui/sheets/PairingClient.hpp"
#include "ui/sheets/PairingQRCodeSheet.hpp"
#include "viewer/session/SessionController.hpp"

// Every window and state the program shows, at the main window's default
// size and at its smallest, read as a user reads it: no text cut by its
// widget or the window's edge, none shortened or drawn otherwise than
// written unless it is outside text that may be of any length, and no two
// visible texts on top of each other.
namespace varnox::test {
namespace {

using namespace std::chrono_literals;

constexpr QSize defaultSize{app::MainWindow::defaultWidth, app::MainWindow::defaultHeight};
constexpr QSize minimumSize{ui::DashboardView::minimumWidth, ui::DashboardView::minimumHeight};

// Online and hosting are set apart because they are independent: device("paused", "Paused", true,
// false) is reachable but does not offer itself as a host, while the reverse is a hosting computer
// that is switched off.
CloudDevice device(std::string id, std::string name, bool online, bool hosting, std::string os = "linux") {
  CloudDevice d;
  d.device_id = std::move(id);
  d.name = std::move(name);
  d.os = std::move(os);
  d.role = "host";
  d.fingerprint = "D75A:9801:82B1:0AB7";
  d.online = online;
  d.host_enabled = hosting;
  d.lan_addrs = {"192.168.1.20:48110"};
  d.ed25519_pub_b64 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  return d;
}

// Each call draws a new random id, so two profiles made with the same name are still different
// entries in a list of saved hosts.
HostProfile savedHost(std::string name) {
  HostProfile profile;
  profile.id = Uuid::random();
  profile.name = std::move(name);
  profile.address = "192.168.1.50";
  profile.fingerprint = "D75A:9801:82B1:0AB7";
  return profile;
}

// The texts behind the program's own widgets that show a shortened or
// wrapped form of what they were given.
QStringList programSourceTexts(const QWidget& widget) {
  // The layout check needs the text as it was given, since a shortened or wrapped label paints
  // something else. An empty list means that the widget has no such source text.
  if (auto* label = dynamic_cast<const ui::dashboard::PlainLabel*>(&widget)) return {label->fullText()};
  if (auto* label = dynamic_cast<const ui::session::PlainTextLabel*>(&widget)) return {label->text()};
  return {};
}

// A host that takes the connection and never answers: a pairing with it runs
// until its time-out.
class SilentHost {
 public:
  // The port is left at 0, so the kernel picks a free one, and getsockname() reads back which.
  // Nothing calls accept(): the kernel completes the handshake from the listen backlog by itself,
  // so a client finds itself connected and then waits for bytes that do not come.
  SilentHost() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length);
    ::listen(socket_.get(), 4);
    ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  std::uint16_t port() const { return port_; }

 private:
  platform::UniqueFd socket_;
  std::uint16_t port_ = 0;
};

// The program's windows over services of their own: the stand-in cloud, a
// host server on free ports with recording media, sessions whose
// connection the test plays, and every store in a folder of the test.
class World {
 public:
  // Signed in, as an earlier run left it, or not.
  explicit World(bool signedIn) {
    // The earlier sign-in has to be in place before the host server and the dashboard are given
    // the account, since they are built on it as they find it.
    if (signedIn) cloud.signInEarlier();
    HostServer::Setup setup;
    setup.main = &sheetTestMain();
    setup.keychain = &keychain;
    setup.defaults = &defaults;
    setup.account = std::make_shared<AccountDirectory>(cloud.account());
    setup.media = std::make_shared<RecordingMediaFactory>(mediaLog);
    // With free ports a run does not collide with another host on this machine. Steps that connect
    // must therefore ask the server for controlPort() after it has started.
    setup.controlPort = ListenPort::anyFree();
    setup.mediaPort = ListenPort::anyFree();
    setup.interfaces = &lan;
    setup.hostName = "Studio Desk";
    setup.clock = &clock;
    setup.receiveFolder = home.path() / "Downloads";
    server = HostServer::create(std::move(setup));
    // The capabilities and the login item are shared with the test, so a state can change what
    // they report and then call refresh() to have it read again.
    permissions = ui::PermissionState::create({&sheetTestMain(), &scheduler, capabilities, loginItem});
  }
  ~World() {
    // The window goes first because its widgets hold plain pointers to the server, stores and
    // account of this World, and its view hooks capture this.
    window.reset();
    // Popups, the settings window and the tray menu are top-level windows of their own, which
    // resetting the main window does not take down. Left visible, they would still be on screen
    // for the next state.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible()) top->hide();
    }
    server->stop();
    // What stopping the server has queued runs here, while the members it may refer to still
    // exist.
    drainQtEvents();
  }

  // The main window on screen at its default size, its dashboard shown.
  ui::DashboardView& openMainWindow() {
    auto* dashboard = new ui::DashboardView({&sheetTestMain(), &cloud.account(), server.get(), permissions.get(),
                                             &updater, &hostStore, &defaults, "Studio Desk"},
                                            views());
    window = std::make_unique<app::MainWindow>(dashboard);
    // The unique_ptr owns the window. Were it also to delete itself on close, it would be freed
    // twice.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->resize(defaultSize);
    window->show();
    // Until the window is exposed its layout and painting are not what a user would see, so
    // nothing is measured before this.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // A plain pointer without ownership: state(), dashboard() and startSession() need
    // openMainWindow() to have run, and the pointer is of no use once the window is gone.
    dashboard_ = dashboard;
    settle();
    return *dashboard;
  }
  ui::DashboardState& state() { return dashboard_->state(); }
  ui::DashboardView& dashboard() { return *dashboard_; }

  // Starts the host and runs Qt events until it reports that it listens, so the caller can use its
  // ports and open a pairing window straight away.
  HostServer& listening() {
    server->start();
    EXPECT_TRUE(runQtEventsUntil([&] { return server->isListening().get(); }));
    return *server;
  }
  // The dashboard resumed the cloud session it found.
  void signIn() {
    // Nothing signs in here: the World must have been made with signedIn set. The wait covers both
    // the cloud's socket and the first update check, so that neither arrives later and changes the
    // window while it is being checked.
    EXPECT_TRUE(cloud.account().isSignedIn());
    EXPECT_TRUE(runQtEventsUntil([&] { return cloud.account().wsConnected.get() && !updater.checks.empty(); }));
    settle();
  }

  // A session with `host` in the main window, its connection played by the test.
  ui::SessionView& startSession(const HostProfile& host = savedHost("Studio")) {
    // Setting the active session is what makes the dashboard build a session view, through the
    // sessionView hook in views(). That hook also sets client_, so remoteHost() and phase() can be
    // used only after this.
    state().activeSession.set(ui::ActiveViewerSession{Uuid::random(), host, "linux"});
    settle();
    auto* view = dynamic_cast<ui::SessionView*>(dashboard_->sessionView());
    EXPECT_NE(view, nullptr);
    return *view;
  }
  // These are the callbacks registered with the fake client. Calling one plays the part of the
  // connection, as if the remote host had reported the event.
  const SessionClientCallbacks& remoteHost() { return client_->callbacks; }
  ui::SessionView& session() { return *dynamic_cast<ui::SessionView*>(dashboard_->sessionView()); }
  void phase(const ConnectionPhase& phase) {
    remoteHost().onPhaseChanged(phase);
    settle();
  }

  // A viewer on a thread of its own whose session becomes the host's active one.
  void streamTo(const std::string& clientId) {
    HostServer& host = listening();
    host.startPairingWindow(300);
    // The PIN and port are copied on this thread before the viewer's thread starts, so that thread
    // does not read the host's observable values.
    std::string pin = *host.activePairingPin().get();
    std::uint16_t port = host.controlPort();
    ScriptedViewer::Identity identity{clientId};
    // Pairing blocks its caller, so it runs on another thread while this one keeps Qt events going
    // for the host's work on the main thread. The lambda borrows locals, which is sound because
    // done.get() is reached before they go out of scope.
    auto done = std::async(std::launch::async, [&] {
      ScriptedViewer::overTcp(port).pair(identity, pin);
      // Pairing used a connection of its own; the viewer that stays is a second one, which
      // authenticates with the identity that was just paired.
      auto viewer = std::make_unique<ScriptedViewer>(ScriptedViewer::overTcp(port));
      viewer->authenticate(identity);
      return viewer;
    });
    EXPECT_TRUE(runQtEventsUntil([&] { return done.wait_for(0s) == std::future_status::ready; }, 20s));
    // Keeping the viewer in a member keeps its connection open after this method returns. If it
    // were a local, the host would lose its active client before the window is checked.
    viewer_ = done.get();
    EXPECT_TRUE(runQtEventsUntil([&] { return server->activeClientName().get() == clientId; }));
    settle();
  }

  // Static, so that typeInto() and click() can use it without a World. It is a fixed pause, not a
  // wait for a result: steps that depend on a network reply also wait for the visible outcome.
  static void settle() {
    drainQtEvents();
    // The pill's fades run on the toolkit's own clock.
    QTest::qWait(260);
    // The timers that ran during the pause may have queued more work, such as deferred deletions,
    // and this second pass finishes it.
    drainQtEvents();
  }

  CloudAccountFixture cloud;
  TemporaryFolder home;
  // The members are built in the order they are declared, and several take an earlier one: the
  // defaults need the folder, the host store needs the defaults, and the pairing client reads the
  // keychain. Keep that order when adding one.
  platform::DefaultsStore defaults{home.path() / "defaults.json"};
  HostStore hostStore{defaults};
  KeychainStore keychain{std::make_shared<platform::FileSecretStore>(home.path() / "secrets")};
  // One made-up network interface stands for the machine's own, so the addresses shown, and with
  // them the text widths, are the same on each computer.
  platform::FixedInterfaces lan{
      std::vector<platform::InterfaceAddress>{{"eth0", true, true, false, true, "192.168.1.7"}}};
  // The host's time, which moves only when a state advances it. A PIN can expire without a real
  // wait.
  ManualClock clock;
  // Delayed work of the views and the session waits here until a state calls advance(). That is
  // how an expanded pill can be checked without racing its own timer.
  ManualMainScheduler scheduler;
  std::shared_ptr<MediaLog> mediaLog = std::make_shared<MediaLog>();
  std::shared_ptr<FixedCapabilities> capabilities = std::make_shared<FixedCapabilities>();
  std::shared_ptr<MemoryLoginItem> loginItem = std::make_shared<MemoryLoginItem>();
  FakeUpdater updater{sheetTestMain()};
  std::shared_ptr<HostServer> server;
  std::shared_ptr<ui::PermissionState> permissions;
  // The client identity is fetched through the lambda when a pairing asks for it, not while the
  // World is being built.
  ui::PairingClient pairing{sheetTestMain(),
                            PairingEnvironment{[this] { return keychain.loadOrCreateClientIdentity(); }, {}}};
  CallLog log;
  FakePasteboard pasteboard;
  FakeFileChooser files;
  std::unique_ptr<app::MainWindow> window;

 private:
  // Each hook builds the real widget when the dashboard asks for it, but over this World's
  // services. The hooks capture this, so the dashboard must not outlive the World.
  ui::DashboardViews views() {
    ui::DashboardViews views;
    views.sessionView = [this](const ui::ActiveViewerSession& session, const UserPreferences& preferences,
                               std::function<void()> onClose) -> QWidget* {
      ui::SessionView::Environment environment{
          [this](const HostProfile& host, const std::string& remoteOs, const UserPreferences& start) {
            auto client = std::make_shared<FakeSessionClient>(log);
            // The controller's parts hold the client through a shared_ptr; client_ only points at
            // it. A later session replaces the pointer, so remoteHost() speaks for the newest one.
            client_ = client.get();
            SessionController::Parts parts{client, std::make_shared<FakeAudioPlayer>(log), {2, 3}};
            return SessionController::create(
                host, remoteOs, start, {sheetTestMain(), scheduler, hostStore, pasteboard, files}, std::move(parts));
          },
          scheduler};
      return new ui::SessionView(session.host, session.remoteOs, preferences, std::move(onClose),
                                 std::move(environment));
    };
    views.accountSheet = [this](std::function<void()> dismiss) -> QWidget* {
      return new ui::CloudAuthSheet(cloud.account(), std::move(dismiss));
    };
    views.directPairingSheet = [this](std::function<void(const HostProfile&)> onPaired,
                                      std::function<void()> dismiss) -> QWidget* {
      return new ui::DirectConnectSheet(pairing, std::move(onPaired), std::move(dismiss),
                                        {[] { return std::string("Studio Desk"); }});
    };
    views.pairingQrSheet = [this](std::function<void()> dismiss) -> QWidget* {
      // The sheet gets the real wall clock, while the host's PIN runs on the manual clock.
      // Advancing the manual clock therefore ages the PIN on the host's side and leaves the
      // sheet's idea of the time alone.
      return new ui::PairingQRCodeSheet(*server, {&scheduler, [] { return std::chrono::system_clock::now(); }, &lan},
                                        std::move(dismiss));
    };
    return views;
  }

  ui::DashboardView* dashboard_ = nullptr;
  FakeSessionClient* client_ = nullptr;
  std::unique_ptr<ScriptedViewer> viewer_;
};

// Looks through all descendants of root, but not at root itself. A missing widget throws with its
// name, so a renamed object shows up as a readable test failure and not as a null pointer.
template <typename T = QWidget>
T& named(QWidget& root, const char* name) {
  T* found = root.findChild<T*>(QString::fromLatin1(name));
  if (found == nullptr) throw std::runtime_error(std::string("no ") + name);
  return *found;
}

// setText() makes a line edit emit textChanged but not textEdited, which Qt keeps for changes by
// the user. The signal is emitted by hand so that forms listening for edits react as they do to
// typing.
void typeInto(QWidget& root, const char* field, const std::string& text) {
  auto& edit = named<QLineEdit>(root, field);
  edit.setText(QString::fromStdString(text));
  Q_EMIT edit.textEdited(edit.text());
  World::settle();
}

// Sends a real mouse press and release through the widget, then settles for a fixed time. It does
// not wait for what the click started, which is why a state can stop while a request is still
// running.
void click(QWidget& root, const char* button) {
  QTest::mouseClick(&named<QAbstractButton>(root, button), Qt::LeftButton);
  World::settle();
}

// The loss and error-correction figures are left at their defaults; the state that wants the
// longest stats line sets them itself.
SessionStats liveFigures(VideoCodec codec = VideoCodec::hevc420) {
  SessionStats figures;
  figures.transportTier = "P2P";
  figures.activeCodec = codec;
  figures.decoderFps = 59.6;
  figures.encoderFps = 60;
  figures.rttMs = 4;
  figures.bitrateKbps = 24210;
  figures.activeWidth = 1920;
  figures.activeHeight = 1080;
  return figures;
}

// One state of one window: how to reach it from a fresh world with the main
// window open at its default size, and which window shows it (the main
// window when none is named).
struct State {
  // Also the value that LAYOUT_STATE is compared with and part of the screenshot's file name, so
  // it should be unique and fit for a file name.
  std::string name;
  // Returning null stops the test, so steps that look up a popover can return the result of the
  // search as it is.
  std::function<QWidget*(World&)> reach;
  // Object names of widgets whose outside text may be shortened with "…".
  std::set<QString> mayElide = {};
  // Windows of a fixed size are checked at that size only.
  bool fixedSize = false;
  // Handed to the World's constructor, because the account must be signed in before the dashboard
  // is built. Steps that call signIn() need it.
  bool signedIn = false;
};

// Sets the last field by name, so table entries need not spell out mayElide and fixedSize just to
// get to it.
State withAccount(State state) {
  state.signedIn = true;
  return state;
}

// Entries are filled by position: name, steps, names that may be shortened, fixed size. Each entry
// gets its own World, so its steps must do all of their own setup and cannot build on the entry
// before.
std::vector<State> states() {
  using Phase = ConnectionPhase;
  auto mainWindow = [](World& w) -> QWidget* { return w.window.get(); };
  // Wraps steps that end in the main window. Both lambdas are captured by copy, since the result
  // is called after states() has returned.
  auto inMain = [mainWindow](std::function<void(World&)> steps) {
    return [mainWindow, steps](World& w) -> QWidget* {
      steps(w);
      return mainWindow(w);
    };
  };
  // The session must exist before a phase can be reported to it. The scheduler is not advanced, so
  // the pill is left expanded as it is right after connecting.
  auto connected = [](World& w, SessionStats figures = liveFigures()) {
    w.startSession();
    w.phase(Phase::connected());
    w.remoteHost().onStatsChanged(figures);
    World::settle();
  };
  return {
      {"dashboard-signed-out", inMain([](World& w) { w.listening(); })},
      withAccount({"dashboard-cloud-computers", inMain([](World& w) {
                     w.listening();
                     w.signIn();
                     // The three devices differ in what their rows must show: one online and
                     // locked by an access PIN, one online but not hosting, and one offline.
                     CloudDevice locked = device("desk", "Desk", true, true);
                     locked.access_pin_enabled = true;
                     w.cloud.account().devices.set({locked, device("paused", "Paused", true, false, "windows"),
                                                    device("mini", "Mac mini", false, true, "macos")});
                     w.state().savedHosts.set({savedHost("build-server"), savedHost("win11-pc")});
                     World::settle();
                   })}),
      withAccount({"dashboard-long-and-markup-names",
                   inMain([](World& w) {
                     w.listening();
                     w.signIn();
                     // Eighty of the widest letter plus the 12 characters of " <b>bold</b>" make a
                     // name of 92, too long for its row. The tags have to appear as typed: a label
                     // that took them for rich text would draw something other than its source.
                     w.cloud.account().devices.set({device("long", std::string(80, 'W') + " <b>bold</b>", true, true)});
                     w.state().savedHosts.set({savedHost("<i>" + std::string(70, 'M') + "</i>")});
                     World::settle();
                   }),
                   {"deviceName", "hostName"}}),
      withAccount({"dashboard-no-other-computers", inMain([](World& w) {
                     w.listening();
                     w.signIn();
                   })}),
      {"update-and-message-banners", inMain([](World& w) {
         w.listening();
         w.updater.available.set(ui::OfferedRelease{"2.1.0", "Faster capture."});
         w.state().bannerMessage.set("Could not reach the cloud: connection refused");
         World::settle();
       })},
      {"update-downloading", inMain([](World& w) {
         w.listening();
         w.updater.available.set(ui::OfferedRelease{"2.1.0", "Faster capture."});
         w.updater.downloading.set(true);
         w.updater.note.set("Downloading Varnox 2.1.0…");
         World::settle();
       })},
      {"host-card-streaming", inMain([](World& w) { w.streamTo("viewer-on-the-sofa"); })},
      {"host-card-paused-pin-locked", inMain([](World& w) {
         w.listening();
         // The access PIN is set while the host is running and the host is then stopped, so the
         // card has to show the lock and the paused state together.
         w.server->setAccessPin("2468");
         w.server->stop();
         w.capabilities->report = {false, false};
         w.permissions->refresh();
         World::settle();
       })},
      {"host-card-access-pin-popover",
       [](World& w) -> QWidget* {
         // The popover itself is returned, so the check covers its texts and not those of the
         // dashboard beneath it.
         w.listening();
         click(w.dashboard(), "accessPinButton");
         return w.dashboard().findChild<QWidget*>("accessPinPopover");
       },
       {},
       true},
      {"main-window-no-tray", inMain([](World& w) {
         w.listening();
         w.window->showNotice(ui::text::shell::noTray);
         World::settle();
       })},
      withAccount({"remove-device-dialog", inMain([](World& w) {
                     w.listening();
                     w.signIn();
                     w.state().requestRemove(device("desk", "Desk", true, true));
                     World::settle();
                   })}),
      withAccount({"rename-sheet", inMain([](World& w) {
                     w.listening();
                     w.signIn();
                     w.state().startRename(device("desk", "Desk", true, true));
                     World::settle();
                   })}),
      {"preferences-sheet", inMain([](World& w) {
         w.state().showPreferencesSheet.set(true);
         World::settle();
       })},
      {"account-sign-in", inMain([](World& w) {
         w.state().showAuthSheet.set(true);
         World::settle();
       })},
      {"account-create", inMain([](World& w) {
         w.state().showAuthSheet.set(true);
         World::settle();
         click(w.dashboard(), "modeCreate");
       })},
      {"account-sign-in-failed", inMain([](World& w) {
         // The account has to exist with another password, so that the sign-in fails on the
         // password and not on an unknown address.
         w.cloud.cloud.createAccount("ada@example.com", "correct horse", "Ada");
         w.state().showAuthSheet.set(true);
         World::settle();
         typeInto(w.dashboard(), "email", "ada@example.com");
         typeInto(w.dashboard(), "password", "wrong horse");
         click(w.dashboard(), "submit");
         EXPECT_TRUE(runQtEventsUntil([&] { return named(w.dashboard(), "formError").isVisible(); }));
         World::settle();
       })},
      {"account-busy", inMain([](World& w) {
         // The route is held before the form is sent. The reply then stays out, and the sheet
         // remains busy for as long as the check takes.
         w.cloud.cloud.holdRoute("POST", "/v1/auth/login");
         w.state().showAuthSheet.set(true);
         World::settle();
         typeInto(w.dashboard(), "email", "ada@example.com");
         typeInto(w.dashboard(), "password", "correct horse");
         click(w.dashboard(), "submit");
       })},
      {"account-google-wait", inMain([](World& w) {
         // The user leaves the browser's page open.
         w.cloud.browser->follows = false;
         w.state().showAuthSheet.set(true);
         World::settle();
         click(w.dashboard(), "continueWithGoogle");
       })},
      withAccount({"account-card", inMain([](World& w) {
                     w.signIn();
                     w.state().showAuthSheet.set(true);
                     World::settle();
                   })}),
      withAccount({"account-card-password-editor", inMain([](World& w) {
                     w.signIn();
                     // The card's password part depends on the linked providers. The user is
                     // copied, changed and set again, so the change goes through the observable
                     // value that the views watch.
                     CloudUser user = *w.cloud.account().user.get();
                     user.linked_providers = std::vector<std::string>{"password", "google"};
                     w.cloud.account().user.set(user);
                     w.state().showAuthSheet.set(true);
                     World::settle();
                     click(w.dashboard(), "passwordToggle");
                   })}),
      {"direct-pairing-pasted", inMain([](World& w) {
         w.state().showDirectPairSheet.set(true);
         World::settle();
         typeInto(w.dashboard(), "pairingUri",
                  "varnox://"
                  "pair?host=192.168.1.50&port=48110&pin=042917&pub=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA%3D");
       })},
      {"direct-pairing-running", inMain([](World& w) {
         // Made once and deliberately not freed: its socket stays open for the whole run, so a
         // pairing that is still waiting when its World ends does not see the connection close.
         static SilentHost* silent = new SilentHost;
         w.state().showDirectPairSheet.set(true);
         World::settle();
         typeInto(w.dashboard(), "hostAddress", "127.0.0.1");
         typeInto(w.dashboard(), "port", std::to_string(silent->port()));
         typeInto(w.dashboard(), "pin", "042917");
         click(w.dashboard(), "pairHost");
       })},
      {"direct-pairing-failed", inMain([](World& w) {
         HostServer& host = w.listening();
         host.startPairingWindow(300);
         w.state().showDirectPairSheet.set(true);
         World::settle();
         typeInto(w.dashboard(), "hostAddress", "127.0.0.1");
         typeInto(w.dashboard(), "port", std::to_string(host.controlPort()));
         // Picks a PIN that is certain to be wrong. With 042917 active it types 000000, and if the
         // host happened to draw 000000 it types 111111.
         typeInto(w.dashboard(), "pin", *host.activePairingPin().get() == "000000" ? "111111" : "000000");
         click(w.dashboard(), "pairHost");
         EXPECT_TRUE(runQtEventsUntil([&] { return named(w.dashboard(), "error").isVisible(); }));
         World::settle();
       })},
      {"pairing-qr-active", inMain([](World& w) {
         w.state().showPairingQRSheet.set(true);
         // The steps do not start the host themselves; they wait until it listens after the sheet
         // was asked for, since the code can only be complete once the port is known.
         EXPECT_TRUE(runQtEventsUntil([&] { return w.server->isListening().get(); }));
         World::settle();
       })},
      {"pairing-qr-copied", inMain([](World& w) {
         w.state().showPairingQRSheet.set(true);
         EXPECT_TRUE(runQtEventsUntil([&] { return w.server->isListening().get(); }));
         World::settle();
         click(w.dashboard(), "copyUri");
       })},
      {"pairing-qr-expired", inMain([](World& w) {
         w.listening();
         w.state().showPairingQRSheet.set(true);
         World::settle();
         // Moves the host's time on by just over five minutes at once. The result of
         // activeValidPin() below is dropped: the call is made so that the host compares its PIN
         // with the new time.
         w.clock.advance(301s);
         w.server->activeValidPin();
         World::settle();
       })},
      {"session-connecting", inMain([](World& w) {
         w.startSession();
         w.phase(Phase::connecting("Connecting to Studio…"));
       })},
      {"session-reconnecting", inMain([](World& w) {
         w.startSession();
         w.phase(Phase::reconnecting("Network changed — reconnecting (2/5)…"));
       })},
      {"session-failed", inMain([](World& w) {
         w.startSession();
         w.phase(Phase::failed("Direct TCP connection timed out"));
       })},
      {"session-failed-outside-text",
       inMain([](World& w) {
         // The title and the message come from outside and carry tags. The message's 400 letters
         // have no space between them, so it cannot be wrapped at a word; the three names listed
         // below may shorten their text.
         w.startSession(savedHost("<b>Studio</b> " + std::string(60, 'S')));
         w.phase(Phase::failed("<b>Host</b> refused: " + std::string(400, 'x')));
       }),
       {"failureTitle", "failureMessage", "hostName"}},
      {"session-disconnected", inMain([](World& w) {
         w.startSession();
         w.phase(Phase::disconnected());
       })},
      {"pill-expanded", inMain([connected](World& w) { connected(w); })},
      {"session-connected", inMain([connected](World& w) {
         connected(w);
         // Runs the work that falls due within three seconds, which is the whole difference
         // between this state and the expanded pill above.
         w.scheduler.advance(3s);
         World::settle();
       })},
      {"session-connected-with-stats", inMain([connected](World& w) {
         connected(w);
         w.session().controller().toggleStatsHud();
         World::settle();
       })},
      {"session-stats-all-items", inMain([connected](World& w) {
         SessionStats figures = liveFigures();
         figures.lossPct = 0.8;
         figures.fecRecovered = 12;
         connected(w, figures);
         w.session().controller().toggleStatsHud();
         w.session().controller().setGamingMode(true);
         // Settling first lets the changes above put their delayed work into the scheduler, so
         // that the three seconds that follow count for it too.
         World::settle();
         w.scheduler.advance(3s);
         World::settle();
       })},
      {"session-locked-with-error", inMain([connected](World& w) {
         connected(w);
         w.remoteHost().onHostLockRequired(std::string("Incorrect host access PIN."));
         World::settle();
       })},
      {"session-toast", inMain([connected](World& w) {
         connected(w);
         w.session().controller().requestRefresh();
         World::settle();
       })},
      {"settings-popover",
       [connected](World& w) -> QWidget* {
         connected(w, liveFigures(VideoCodec::h264420));
         w.session().controller().showSettingsPopover().set(true);
         // The pill may not have built its popover yet, so the pointer is tested before its
         // visibility, afresh on each turn of the event loop.
         EXPECT_TRUE(runQtEventsUntil([&] {
           return w.session().pill().settingsPopover() != nullptr && w.session().pill().settingsPopover()->isVisible();
         }));
         World::settle();
         return w.session().pill().settingsPopover();
       },
       {},
       true},
      {"settings-window",
       [](World& w) -> QWidget* {
         // Static because the form keeps the two callbacks after this function has returned. That
         // is also why the lambdas can use it without capturing it.
         static UserPreferences shown;
         auto* form = new ui::PreferencesFormContent(
             {[] { return shown; }, [](const UserPreferences& p) { shown = p; }}, w.hostStore);
         auto* settings = new app::SettingsWindow([form] { form->refresh(); }, form);
         settings->setAttribute(Qt::WA_DeleteOnClose);
         settings->show();
         World::settle();
         return settings;
       },
       {},
       true},
      {"tray-streaming",
       [](World& w) -> QWidget* {
         // One menu serves the whole run, as it has to outlive these steps; the World's destructor
         // hides it. popup() returns at once, whereas exec() would block until the menu was
         // closed.
         static auto* menu = new QMenu;
         app::fillTrayMenu(
             *menu, app::trayMenuLines({true, "MacBook", "2560×1440 @ 2.0x", "D75A:9801:82B1:0AB7", "042917", true}),
             [](app::TrayAction, bool) {});
         menu->popup(QPoint(0, 0));
         EXPECT_TRUE(runQtEventsUntil([&] { return menu->isVisible(); }));
         (void)w;
         return menu;
       },
       {},
       true},
  };
}

class WindowLayoutTest : public ::testing::Test {
 protected:
  // The environment is set before sheetTestMain() brings up the application, because Qt chooses
  // its platform plugin and display at that moment. The X server is not freed, so it is still
  // there when the application lets go of it.
  static void SetUpTestSuite() {
    if (XvfbServer::unavailableReason()) return;
    static XvfbServer* server = new XvfbServer(XvfbServer::Options{1600, 1000, 24});
    setenv("DISPLAY", server->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // An address with no usable transport, so that Qt does not reach the session bus of the
    // desktop the tests are run from.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    sheetTestMain();
  }
  void SetUp() override {
    // The suite's setup can only return quietly when there is no Xvfb; the skip is reported here,
    // once for each test.
    if (auto reason = XvfbServer::unavailableReason()) GTEST_SKIP() << *reason;
  }
};

TEST_F(WindowLayoutTest, EveryWindowAndStateShowsItsTextsWholeAndApart) {
  for (const State& state : states()) {
    SCOPED_TRACE(state.name);
    // Setting LAYOUT_STATE=account-busy, for example, runs that one state. A name that matches
    // nothing checks no state and still passes.
    if (const char* only = std::getenv("LAYOUT_STATE"); only != nullptr && state.name != only) continue;
    World world(state.signedIn);
    world.openMainWindow();
    QWidget* window = state.reach(world);
    // Ends the whole test, so later states are not looked at. The layout faults below are added as
    // plain failures, and the run goes on to collect them all.
    ASSERT_NE(window, nullptr);
    LayoutCheck check{programSourceTexts, state.mayElide};
    std::vector<QSize> sizes{defaultSize};
    if (!state.fixedSize) sizes.push_back(minimumSize);
    for (QSize size : sizes) {
      // The label is made from the size as listed, before it may grow below. Otherwise an enlarged
      // minimum could no longer be told from the default by its name.
      const std::string where = state.name + (size == defaultSize ? "" : "-minimum");
      if (!state.fixedSize) {
        // The smallest the window can be: its foot's notice adds to the dashboard's minimum.
        size = size.expandedTo(world.window->minimumSizeHint());
        world.window->resize(size);
        World::settle();
        // If the window had not taken the size, the check that follows would pass or fail for a
        // size nobody asked for.
        EXPECT_EQ(world.window->size(), size) << where;
      }
      saveScreenshot(*window, "layout-" + where);
      for (const std::string& fault : textLayoutFaults(*window, check)) ADD_FAILURE() << where << ": " << fault;
    }
  }
}

}  // namespace
}  // namespace varnox::test

namespace varnox::test {
namespace {

// Opens each sheet in a signed-out World and asks the window which widget has the focus, then
// types into that widget and not into the expected one.
TEST_F(WindowLayoutTest, SheetsWithATextFieldOpenWithTheKeyboardInTheFirstOne) {
  struct Case {
    const char* name;
    std::function<void(World&)> open;
    const char* field;
  };
  const Case cases[] = {
      {"direct pairing", [](World& w) { w.state().showDirectPairSheet.set(true); }, "pairingUri"},
      {"rename", [](World& w) { w.state().startRename(device("desk", "Desk", true, true)); }, "renameField"},
      {"account", [](World& w) { w.state().showAuthSheet.set(true); }, "email"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world(false);
    world.openMainWindow();
    world.window->activateWindow();
    c.open(world);
    World::settle();
    QWidget* field = world.window->findChild<QLineEdit*>(c.field);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(world.window->focusWidget(), field);
    // What is typed at once lands there.
    QTest::keyClicks(world.window->focusWidget(), "studio");
    // Only the end is compared, because a field may open with text in it: the rename sheet is
    // started for a device called Desk, so its field need not hold the typed word alone.
    EXPECT_TRUE(static_cast<QLineEdit*>(field)->text().endsWith("studio"));
  }
}

// Some child widgets make Qt create the native window again when they are added, which a user sees
// as a flicker or a jump. Comparing the window id, the QWindow and the position before and after
// shows that this does not happen.
TEST_F(WindowLayoutTest, AConnectKeepsTheMainWindowInPlaceAndOnlySwitchesItsContent) {
  World world(false);
  world.openMainWindow();
  world.window->move(120, 80);
  World::settle();
  // The id is read after the move has settled, so the values kept here describe a window already
  // at rest on screen.
  const WId before = world.window->winId();
  QWindow* handle = world.window->windowHandle();
  const QPoint place = world.window->pos();
  world.startSession();
  world.phase(ConnectionPhase::connected());
  EXPECT_EQ(world.window->windowHandle(), handle);
  EXPECT_EQ(world.window->winId(), before) << "the window was made anew";
  EXPECT_EQ(world.window->pos(), place);
  // Going back to the dashboard swaps the content a second time, and that must keep the same
  // native window as well.
  world.state().closeSession();
  World::settle();
  EXPECT_EQ(world.window->winId(), before);
}

}  // namespace
}  // namespace varnox::test
