#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloud/CloudDevice.hpp"
#include "core/codec/Uuid.hpp"
#include "core/model/HostProfile.hpp"
#include "core/model/UserPreferences.hpp"
#include "platform/dispatch/Observable.hpp"
#include "ui/dashboard/DashboardServices.hpp"

namespace varnox::ui {

// The session the dashboard shows in place of its body.
struct ActiveViewerSession {
  // New for every connect, so that each session gets a view of its own.
  Uuid id;
  HostProfile host;
  std::string remoteOs;
  bool operator==(const ActiveViewerSession&) const = default;
};

// Everything the dashboard holds and does, apart from drawing it: the saved
// hosts and preferences it edits, the session it shows, which sheet or
// popover is open, the rename and removal in progress and its own message,
// and the actions of the root, the header, the host card and the two
// computer sections. The widgets show these fields and call these actions.
// Used on the main thread; work it starts that ends after it is gone writes
// nothing.
class DashboardState {
 public:
  static constexpr std::string_view presenceRole = "both";

  // Reads the saved hosts and the preferences once.
  explicit DashboardState(DashboardServices services);
  ~DashboardState();
  DashboardState(const DashboardState&) = delete;
  DashboardState& operator=(const DashboardState&) = delete;

  const DashboardServices& services() const { return services_; }

  platform::Observable<std::vector<HostProfile>> savedHosts;
  platform::Observable<UserPreferences> preferences;
  platform::Observable<std::optional<ActiveViewerSession>> activeSession;
  platform::Observable<bool> showAuthSheet;
  platform::Observable<bool> showDirectPairSheet;
  platform::Observable<bool> showPairingQRSheet;
  platform::Observable<bool> showAccessPinPopover;
  platform::Observable<bool> showPairedPeersPopover;
  platform::Observable<bool> showPreferencesSheet;
  platform::Observable<std::string> newAccessPin;
  platform::Observable<std::optional<CloudDevice>> renamingDevice;
  platform::Observable<std::string> renameDraft;
  platform::Observable<std::optional<CloudDevice>> devicePendingDelete;
  platform::Observable<std::optional<std::string>> bannerMessage;

  // The start-up work each time the dashboard comes on screen: refresh the
  // permissions, announce this computer, start hosting unless it is switched
  // off, answer a pending request for the pairing QR sheet, resume the cloud
  // session, then look for an update without a note. Leaving the screen
  // cancels what has not run yet.
  void appear();
  void disappear();

  // The session view's close.
  void closeSession();
  // The direct pairing sheet's result: it replaces every saved host at the
  // same address and TCP port and goes first.
  void pairingResult(const HostProfile& host);

  // The rename sheet.
  bool canCommitRename() const;
  void commitRename();
  void cancelRename();
  // The removal dialog.
  std::string removeDeviceTitle() const;
  void confirmRemoveDevice();
  void cancelRemoveDevice();

  // The message banner: the dashboard's own message, else the account's
  // error, else the update checker's note while it offers no release.
  std::optional<std::string> messageBannerText() const;
  // Clears all three sources.
  void dismissMessages();

  // The host card.
  void setRemoteAccess(bool on);
  bool canSaveAccessPin() const;
  void saveAccessPin();
  void removeAccessPin();

  // The cloud computers.
  void refreshDirectory();
  void connectCloudDevice(const CloudDevice& device);
  void startRename(const CloudDevice& device);
  void requestRemove(const CloudDevice& device);

  // The directly paired computers.
  void connectSavedHost(const HostProfile& host);
  void removeSavedHost(const Uuid& id);
  // What a saved host runs, guessed from its name.
  static std::string remoteOsForSavedHost(std::string_view name);

 private:
  void servePairingRequest();

  DashboardServices services_;
  // Work that finishes later holds this weakly: gone means the state is gone.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  // Counts the arrivals on screen; start-up work of an earlier one stops.
  std::uint64_t appearance_ = 0;
  bool onScreen_ = false;
  platform::ObservationToken pairingRequest_;
};

}  // namespace varnox::ui
