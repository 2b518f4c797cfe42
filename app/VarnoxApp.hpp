#pragma once

#include <QPointer>
#include <memory>

#include "app/MainWindow.hpp"
#include "app/SettingsWindow.hpp"
#include "app/TrayMenu.hpp"
#include "cloud/VarnoxAccountManager.hpp"
#include "core/model/UserPreferences.hpp"
#include "core/store/HostStore.hpp"
#include "host/server/HostServer.hpp"
#include "platform/store/DefaultsStore.hpp"
#include "ui/common/PermissionState.hpp"
#include "ui/dashboard/DashboardUpdater.hpp"
#include "ui/dashboard/DashboardView.hpp"

namespace varnox::app {

// The application: its three scenes (the main window, the settings window and
// the tray menu) over the process-wide services, and what the menu does.
// Everything here runs on the Qt main thread.
class VarnoxApp {
 public:
  struct Services {
    HostServer* hostServer = nullptr;
    VarnoxAccountManager* account = nullptr;
    ui::PermissionState* permissions = nullptr;
    // The viewer preferences the settings window edits.
    HostStore* hostStore = nullptr;
    // Where the hosting flag is kept.
    platform::DefaultsStore* defaults = nullptr;
    platform::MainExecutor* main = nullptr;
    ui::DashboardUpdater* updater = nullptr;
    // The sheets and the session view the dashboard presents.
    ui::DashboardViews views;
  };

  // Where the desktop shows no tray the main window is the only way in:
  // closing it quits, and it says so the first time it opens.
  VarnoxApp(Services services, bool trayAvailable);
  ~VarnoxApp();
  VarnoxApp(const VarnoxApp&) = delete;
  VarnoxApp& operator=(const VarnoxApp&) = delete;

  // Opens the main window, or brings the open one forward, and activates it.
  void openMainWindow();
  void openSettingsWindow();

  // The tray menu's state and commands.
  TrayMenuState trayMenuState();
  void perform(TrayAction action, bool checked);
  // Stores the hosting flag, starts or stops the host server and tells the
  // cloud account, without waiting for it.
  void setRemoteAccess(bool on);
  // Starts the host server if needed, opens a 300-second pairing window and
  // asks the main window's dashboard to show its QR sheet.
  void generatePairingPin();
  // Stops the host server, then ends the event loop.
  void quit();
  // Stops what still runs, in order: the host server, the cloud account's
  // signalling socket, the permission poll. Idempotent; also run when the
  // event loop ends.
  void stopServices();

  MainWindow* mainWindow() const { return mainWindow_; }
  SettingsWindow* settingsWindow() const { return settingsWindow_.get(); }
  TrayMenu* trayMenu() const { return tray_.get(); }
  const UserPreferences& preferences() const { return preferences_; }

 private:
  void addCommandKeys(QWidget& window);
  ui::DashboardServices dashboardServices() const;

  Services services_;
  bool trayAvailable_;
  bool noticeShown_ = false;
  bool stopped_ = false;
  UserPreferences preferences_;
  QPointer<MainWindow> mainWindow_;
  std::unique_ptr<SettingsWindow> settingsWindow_;
  std::unique_ptr<TrayMenu> tray_;
  // Parent of the tray's observations of the services.
  std::unique_ptr<QObject> trayWatch_;
};

// What runs once when launching has finished: announce this computer to the
// cloud account, start hosting unless it was switched off, and resume the
// cloud session without waiting for it.
class VarnoxAppDelegate {
 public:
  explicit VarnoxAppDelegate(VarnoxApp::Services services) : services_(services) {}
  void applicationDidFinishLaunching();

 private:
  VarnoxApp::Services services_;
};

}  // namespace varnox::app
