#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cloud/VarnoxAccountManager.hpp"
#include "core/store/ClientIdentity.hpp"
#include "core/store/HostStore.hpp"
#include "host/media/HostClipboard.hpp"
#include "host/server/HostServer.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "platform/ui-bridge/MainScheduler.hpp"
#include "ui/dashboard/DashboardView.hpp"
#include "ui/sheets/PairingClient.hpp"
#include "viewer/session/SessionController.hpp"
#include "viewer/session/SessionFileChooser.hpp"

namespace varnox::app {

// The views the dashboard presents, made over the program's services: each
// session on a real viewer connection (direct, or through the cloud account),
// playing on the sound server and sharing the desktop's clipboard; the
// account sheet on the account manager; the direct pairing sheet on a
// pairing client of this device's identity; the pairing QR sheet on the host
// server. Main thread only; it must outlive every view it made.
class ProgramViews {
 public:
  struct Services {
    platform::MainExecutor* main = nullptr;
    platform::MainScheduler* scheduler = nullptr;
    HostStore* hostStore = nullptr;
    VarnoxAccountManager* account = nullptr;
    HostServer* hostServer = nullptr;
    // This device's identity for pairing and sessions; the keychain's when empty.
    std::function<ClientIdentity()> identity;
    // The X display whose clipboard the sessions share; empty: DISPLAY's.
    std::string display;
    // The sound server the sessions play on; empty: the user's own.
    std::string soundServer;
  };

  // Throws DomainError ("VarnoxMacHost", 3) when the display's clipboard
  // cannot be opened.
  explicit ProgramViews(Services services);
  ProgramViews(const ProgramViews&) = delete;
  ProgramViews& operator=(const ProgramViews&) = delete;

  ui::DashboardViews views();

 private:
  // The engine of one session, not yet connected.
  std::shared_ptr<SessionController> makeSession(const HostProfile& host, const std::string& remoteOs,
                                                 const UserPreferences& preferences);

  Services services_;
  ui::PairingClient pairing_;
  QtFileChooser files_;
  std::unique_ptr<HostClipboard> pasteboard_;
};

}  // namespace varnox::app
