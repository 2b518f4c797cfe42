#include "app/VarnoxProgram.hpp"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/CloudAccountDirectory.hpp"
#include "app/DashboardUpdateChecker.hpp"
#include "app/ProgramInstance.hpp"
#include "app/ProgramViews.hpp"
#include "app/VarnoxApp.hpp"
#include "host/server/SystemHostMediaFactory.hpp"
#include "platform/ui-bridge/QtMainExecutor.hpp"
#include "platform/ui-bridge/QtMainScheduler.hpp"
#include "platform/ui-bridge/TerminationSignals.hpp"
#include "ui/common/SymbolIcons.hpp"
#include "ui/common/Theme.hpp"
#include "ui/common/X11SessionProbe.hpp"
#include "ui/common/XdgAutostart.hpp"

namespace varnox::app {
namespace {

// The windows, the capture and the injected input all live in an X11 session.
bool haveDisplay() {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "xcb", 1);
  if (!std::string_view(std::getenv("QT_QPA_PLATFORM")).starts_with("xcb")) return true;
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') return true;
  std::fprintf(stderr, "varnox: no X display (DISPLAY is not set): start Varnox in an X11 desktop session\n");
  return false;
}

}  // namespace

int runVarnoxProgram(int argc, char** argv) {
  if (!haveDisplay()) return 1;
  QApplication application(argc, argv);
  QApplication::setApplicationName("Varnox");
  QApplication::setDesktopFileName("varnox");

  // One program per user: a later start shows the first one's window and ends.
  VarnoxApp* running = nullptr;
  InstanceClaim instance =
      claimProgramInstance(defaultInstanceFolder(), showWindowMessage, [&running](const std::string& m) {
        if (m == showWindowMessage && running != nullptr) running->openMainWindow();
      });
  if (instance.exitCode) return *instance.exitCode;

  ui::theme::applyDarkTheme(application);
  QApplication::setWindowIcon(ui::symbolTileIcon(ui::Symbol::display));
  // Both outlive every service: threads of the services may still post to
  // the main thread while the process ends.
  auto* main = new platform::QtMainExecutor;
  auto* scheduler = new platform::QtMainScheduler;

  VarnoxAccountManager& account = VarnoxAccountManager::shared(*main);
  HostServer::makeShared(HostServer::Setup::forThisComputer(*main, std::make_shared<CloudAccountDirectory>(account),
                                                            std::make_shared<SystemHostMediaFactory>(*main)));
  HostServer::shared().answerCloudOffers(account.shared_from_this());
  ui::PermissionState::makeShared({main, scheduler, std::make_shared<ui::X11SessionProbe>(""),
                                   std::make_shared<ui::XdgAutostart>(ui::XdgAutostart::forThisProgram())});

  // Kept as the executors are: the dashboard of a closing window may still ask it.
  auto* updates = new DashboardUpdateChecker(*main, UpdateChecker::shared(*main));
  // Kept for the same reason: the engine of a closing session may still use
  // the clipboard and file chooser these views lend it.
  auto* views = new ProgramViews({main, scheduler, &HostStore::shared(), &account, &HostServer::shared(), {}, {}, {}});
  VarnoxApp::Services services{&HostServer::shared(),
                               &account,
                               &ui::PermissionState::shared(),
                               &HostStore::shared(),
                               &platform::DefaultsStore::standard(),
                               main,
                               updates,
                               views->views()};
  VarnoxApp varnox(services, QSystemTrayIcon::isSystemTrayAvailable());
  running = &varnox;
  VarnoxAppDelegate delegate(services);
  platform::TerminationSignals termination([&varnox](int) { varnox.quit(); });
  QObject::connect(&application, &QCoreApplication::aboutToQuit, &application, [&varnox] { varnox.stopServices(); });

  varnox.openMainWindow();
  QTimer::singleShot(0, &application, [&delegate] { delegate.applicationDidFinishLaunching(); });
  QApplication::exec();
  varnox.stopServices();
  running = nullptr;
  return 0;
}

}  // namespace varnox::app
