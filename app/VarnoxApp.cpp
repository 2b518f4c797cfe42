/*
 * Joins the main window, the settings window and the tray menu to the services and carries out the
 * menu's commands. A change in a service triggers a tray rebuild, which reads a fresh
 * trayMenuState(); a chosen line comes back through perform(). Windows are built on first request:
 * the settings window is then kept, while the main window is built anew after it was closed. At
 * launch the delegate applies the stored hosting flag and resumes the cloud session, and
 * stopServices() ends things once.
 */
#include "app/VarnoxApp.hpp"

#include <QApplication>
#include <QKeySequence>
#include <QShortcut>

#include "platform/system/ComputerName.hpp"
#include "platform/ui-bridge/ObservableBinding.hpp"
#include "ui/common/HostingFlag.hpp"
#include "ui/common/UiText.hpp"
#include "ui/dashboard/PreferencesForm.hpp"

namespace varnox::app {
namespace {

constexpr double pairingWindowSeconds = 300;
// This computer both views and hosts.
constexpr const char* presenceRole = "both";

}  // namespace

VarnoxApp::VarnoxApp(Services services, bool trayAvailable)
    : services_(services), trayAvailable_(trayAvailable), preferences_(services_.hostStore->loadPreferences()) {
  QApplication::setQuitOnLastWindowClosed(!trayAvailable_);
  if (trayAvailable_) {
    tray_ = std::make_unique<TrayMenu>([this] { return trayMenuState(); },
                                       [this](TrayAction action, bool checked) { perform(action, checked); });
    trayWatch_ = std::make_unique<QObject>();
    HostServer& server = *services_.hostServer;
    // Covers the values trayMenuState() reads. A field added there needs its observable here too,
    // or the tray shows its changes only after some other rebuild.
    platform::watch(
        trayWatch_.get(), [this] { tray_->rebuild(); }, server.isListening(), server.activeClientName(),
        server.activeResolutionText(), server.hostFingerprint(), server.activePairingPin(),
        services_.permissions->launchAtLoginEnabled());
    tray_->show();
  }
}

VarnoxApp::~VarnoxApp() {
  // The watch goes first because its callback dereferences tray_. The main window may already have
  // deleted itself on closing; the QPointer is then null, and deleting null does nothing.
  trayWatch_.reset();
  tray_.reset();
  delete mainWindow_.data();
}

// A QShortcut works by default only while its own window is active, so each window needs its own
// pair. The shortcuts are children of the window and go with it.
void VarnoxApp::addCommandKeys(QWidget& window) {
  auto* settings = new QShortcut(QKeySequence(Qt::META | Qt::Key_Comma), &window);
  QObject::connect(settings, &QShortcut::activated, &window, [this] { openSettingsWindow(); });
  auto* quitKey = new QShortcut(QKeySequence(Qt::META | Qt::Key_Q), &window);
  QObject::connect(quitKey, &QShortcut::activated, &window, [this] { quit(); });
}

void VarnoxApp::openMainWindow() {
  if (!mainWindow_) {
    mainWindow_ = new MainWindow(new ui::DashboardView(dashboardServices(), services_.views));
    addCommandKeys(*mainWindow_);
    if (!trayAvailable_ && !noticeShown_) {
      mainWindow_->showNotice(ui::text::shell::noTray);
      noticeShown_ = true;
    }
  }
  // showNormal() also brings back a minimised window, which show() would leave minimised; it
  // undoes a maximised one as well.
  mainWindow_->showNormal();
  mainWindow_->raise();
  mainWindow_->activateWindow();
}

void VarnoxApp::openSettingsWindow() {
  if (!settingsWindow_) {
    // The form reads and writes preferences_ through these two functions, so its edits and the
    // reload below meet in the same member.
    auto* form = new ui::PreferencesFormContent(
        {[this] { return preferences_; }, [this](const UserPreferences& changed) { preferences_ = changed; }},
        *services_.hostStore);
    settingsWindow_ = std::make_unique<SettingsWindow>(
        [this, form] {
          // Loads before refreshing: the form's getter returns preferences_, so the other order
          // would hand it the old values.
          preferences_ = services_.hostStore->loadPreferences();
          form->refresh();
        },
        form);
    addCommandKeys(*settingsWindow_);
  }
  settingsWindow_->showNormal();
  settingsWindow_->raise();
  settingsWindow_->activateWindow();
}

ui::DashboardServices VarnoxApp::dashboardServices() const {
  return {services_.main,    services_.account,   services_.hostServer, services_.permissions,
          services_.updater, services_.hostStore, services_.defaults,   platform::computerName()};
}

TrayMenuState VarnoxApp::trayMenuState() {
  HostServer& server = *services_.hostServer;
  TrayMenuState state;
  state.isListening = server.isListening().get();
  state.activeClientName = server.activeClientName().get();
  state.activeResolutionText = server.activeResolutionText().get();
  state.hostFingerprint = server.hostFingerprint().get();
  // Also closes a pairing window whose time has passed.
  state.pairingPin = server.activeValidPin();
  state.launchAtLoginEnabled = services_.permissions->launchAtLoginEnabled().get();
  return state;
}

// The value of checked matters only to the two toggles. This also works without a tray, where the
// closing rebuild is skipped.
void VarnoxApp::perform(TrayAction action, bool checked) {
  switch (action) {
    case TrayAction::disconnectActiveClient:
      services_.hostServer->kickActiveClient();
      break;
    case TrayAction::remoteAccess:
      setRemoteAccess(checked);
      break;
    case TrayAction::launchAtLogin:
      services_.permissions->setLaunchAtLogin(checked);
      break;
    case TrayAction::openWindow:
      openMainWindow();
      break;
    case TrayAction::generatePairingPin:
      generatePairingPin();
      break;
    case TrayAction::openSettings:
      openSettingsWindow();
      break;
    case TrayAction::quit:
      quit();
      break;
    case TrayAction::none:
      break;
  }
  // The toggles show the services' state, not the click: a start that is
  // still under way (or failed) leaves remote access unticked.
  if (tray_) tray_->rebuild();
}

void VarnoxApp::setRemoteAccess(bool on) {
  // Stored before the server is touched. The delegate reads this flag at launch, so the choice
  // holds for the next start even if the server fails to come up now.
  ui::HostingFlag::write(*services_.defaults, on);
  if (on) {
    services_.hostServer->start();
  } else {
    services_.hostServer->stop();
  }
  services_.account->setLocalHostEnabled(on);
}

void VarnoxApp::generatePairingPin() {
  HostServer& server = *services_.hostServer;
  // Starts the server without writing the hosting flag here, unlike setRemoteAccess().
  if (!server.isListening().get()) server.start();
  server.startPairingWindow(pairingWindowSeconds);
  // Set before the window opens, so that a dashboard made by openMainWindow() finds the request
  // already pending.
  server.setPendingShowPairingQRSheet(true);
  openMainWindow();
}

void VarnoxApp::quit() {
  // stopServices() stops the server again when the event loop ends, so stop() has to tolerate a
  // second call.
  services_.hostServer->stop();
  QCoreApplication::quit();
}

void VarnoxApp::stopServices() {
  // A normal exit comes here twice, from aboutToQuit and after exec() returns. The flag is set
  // before the stops, so a call made during them returns at once too.
  if (stopped_) return;
  stopped_ = true;
  services_.hostServer->stop();
  services_.account->disconnectWebSocket();
  services_.permissions->stop();
}

void VarnoxAppDelegate::applicationDidFinishLaunching() {
  HostServer& server = *services_.hostServer;
  VarnoxAccountManager& account = *services_.account;
  bool hostEnabled = ui::HostingFlag::read(*services_.defaults);
  // Comes before startIfSignedIn(), so that the role, the hosting flag and the access-PIN state
  // are in place when the cloud session resumes.
  account.configureLocalPresence(presenceRole, hostEnabled, server.hasAccessPin().get());
  if (hostEnabled && !server.isListening().get()) server.start();
  // Launching goes on without waiting for the cloud.
  account.startIfSignedIn();
}

}  // namespace varnox::app
