/*
 * Turns the program's services into the factories the dashboard calls when it wants a session view
 * or a sheet. views() returns closures over this object; each makes a new widget when called and
 * passes on the callbacks it was given. A session view also receives a closure that leads to
 * makeSession(), so the engine and its connection are made when the view asks for them, not when
 * the factory runs. The pairing client, clipboard and file chooser are members shared by what is
 * made here.
 */
#include "app/ProgramViews.hpp"

#include <utility>

#include "host/media/X11HostClipboard.hpp"
#include "ui/session/SessionView.hpp"
#include "ui/sheets/CloudAuthSheet.hpp"
#include "ui/sheets/DirectConnectSheet.hpp"
#include "ui/sheets/PairingQRCodeSheet.hpp"
#include "viewer/client/VarnoxClient.hpp"
#include "viewer/client/VarnoxClientCloudConnector.hpp"
#include "viewer/session/OpusAudioPlayer.hpp"
#include "viewer/session/VarnoxSessionClient.hpp"

namespace varnox::app {

// The later initialisers read services_, not the moved-from argument, which works because
// services_ is declared first and so is initialised first. services_.main must not be null, as it
// is dereferenced here.
ProgramViews::ProgramViews(Services services)
    : services_(std::move(services)),
      pairing_(*services_.main, PairingEnvironment{services_.identity, {}}),
      pasteboard_(std::make_unique<X11HostClipboard>(services_.display, true)) {}

std::shared_ptr<SessionController> ProgramViews::makeSession(const HostProfile& host, const std::string& remoteOs,
                                                             const UserPreferences& preferences) {
  platform::MainExecutor& main = *services_.main;
  VarnoxClient::Environment connection;
  connection.main = &main;
  connection.identity = services_.identity;
  // The account goes in as a weak pointer, which by itself does not keep it alive. It would be
  // empty if no shared_ptr owned the manager.
  connection.cloud = std::make_shared<VarnoxClientCloudConnector>(main, services_.account->weak_from_this(),
                                                                  VarnoxClientCloudConnector::Settings{});
  SessionController::Parts parts{std::make_shared<VarnoxSessionClient>(VarnoxClient::create(std::move(connection))),
                                 std::make_shared<OpusAudioPlayer>(services_.soundServer),
                                 {}};
  // The clipboard and file chooser are lent from members, so this object has to outlive the engine
  // as well as the view.
  return SessionController::create(host, remoteOs, preferences,
                                   {main, *services_.scheduler, *services_.hostStore, *pasteboard_, files_},
                                   std::move(parts));
}

ui::DashboardViews ProgramViews::views() {
  ui::DashboardViews views;
  views.sessionView = [this](const ui::ActiveViewerSession& session, const UserPreferences& preferences,
                             std::function<void()> onClose) -> QWidget* {
    ui::SessionView::Environment environment{
        [this](const HostProfile& host, const std::string& remoteOs, const UserPreferences& start) {
          return makeSession(host, remoteOs, start);
        },
        *services_.scheduler};
    // No parent is given here or to the sheets below, so the caller has to take the returned
    // widget over.
    return new ui::SessionView(session.host, session.remoteOs, preferences, std::move(onClose), std::move(environment));
  };
  views.accountSheet = [this](std::function<void()> dismiss) -> QWidget* {
    return new ui::CloudAuthSheet(*services_.account, std::move(dismiss));
  };
  views.directPairingSheet = [this](std::function<void(const HostProfile&)> onPaired,
                                    std::function<void()> dismiss) -> QWidget* {
    return new ui::DirectConnectSheet(pairing_, std::move(onPaired), std::move(dismiss),
                                      ui::DirectConnectSheet::Options::forThisComputer());
  };
  views.pairingQrSheet = [this](std::function<void()> dismiss) -> QWidget* {
    return new ui::PairingQRCodeSheet(*services_.hostServer,
                                      ui::PairingQRCodeSheet::Environment::forThisComputer(*services_.scheduler),
                                      std::move(dismiss));
  };
  return views;
}

}  // namespace varnox::app
