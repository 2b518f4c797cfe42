/*
 * Carries out the dashboard's actions and publishes their results in observables that the widgets
 * follow. An action typically changes an observable, writes to a store or calls a service; opening
 * and closing sheets is a matter of setting the matching field. Where followers read one field in
 * response to another, the field they read is set first. Callbacks handed to the account check a
 * weak token before touching the object, since they can outlive it.
 */
#include "ui/dashboard/DashboardState.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/codec/Date.hpp"
#include "platform/base/Error.hpp"
#include "platform/text/UnicodeText.hpp"
#include "ui/common/HostingFlag.hpp"
#include "ui/common/UiText.hpp"

namespace varnox::ui {
namespace {

constexpr std::size_t minAccessPinCharacters = 4;

// Spaces and tabs only: the PIN field's test keeps line breaks.
std::string_view trimSpacesAndTabs(std::string_view text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Bytes outside A to Z pass unchanged, so UTF-8 names stay intact and the result does not depend
// on the locale.
std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return lower;
}

}  // namespace

// The observables read the parameter `services` because they are declared before `services_` and
// so are initialised before it; the move from the parameter comes last. The executor, the host
// store and the host server must not be null.
DashboardState::DashboardState(DashboardServices services)
    : savedHosts(*services.main, services.hostStore->loadHosts()),
      preferences(*services.main, services.hostStore->loadPreferences()),
      activeSession(*services.main),
      showAuthSheet(*services.main),
      showDirectPairSheet(*services.main),
      showPairingQRSheet(*services.main),
      showAccessPinPopover(*services.main),
      showPairedPeersPopover(*services.main),
      showPreferencesSheet(*services.main),
      newAccessPin(*services.main),
      renamingDevice(*services.main),
      renameDraft(*services.main),
      devicePendingDelete(*services.main),
      bannerMessage(*services.main),
      services_(std::move(services)) {
  // Only changes count: the value at arrival is the start-up work's.
  pairingRequest_ = services_.hostServer->pendingShowPairingQRSheet().observe([this](bool pending) {
    if (pending) servePairingRequest();
  });
}

DashboardState::~DashboardState() = default;

// Reads the flag again instead of trusting the caller, so a request that appear() or the observer
// has already served is not served twice. Lowering the flag notifies the observer with false,
// which it ignores.
void DashboardState::servePairingRequest() {
  if (!services_.hostServer->pendingShowPairingQRSheet().get()) return;
  services_.hostServer->setPendingShowPairingQRSheet(false);
  showPairingQRSheet.set(true);
}

void DashboardState::appear() {
  onScreen_ = true;
  // A first arrival is number 1, leaving makes it 2 and coming back makes it 3. A check started
  // under 1 then stops, although the dashboard is on screen again.
  std::uint64_t appearance = ++appearance_;
  HostServer& server = *services_.hostServer;
  VarnoxAccountManager& account = *services_.account;
  services_.permissions->refresh();
  bool hostEnabled = HostingFlag::read(*services_.defaults);
  // This computer's presence is configured before the account is refreshed or resumed further
  // down.
  account.configureLocalPresence(std::string(presenceRole), hostEnabled, server.hasAccessPin().get());
  if (hostEnabled && !server.isListening().get()) server.start();
  servePairingRequest();
  auto checkForUpdates = [this, life = std::weak_ptr<int>(life_), appearance] {
    // The token is tested first: the other two conditions read members, which are gone once it has
    // expired.
    if (life.expired() || !onScreen_ || appearance != appearance_) return;
    services_.updater->checkForUpdates(true, {});
  };
  // A live signalling socket is kept: resuming would close it and cut off
  // connections being set up through it. The directory is read again.
  if (account.wsConnected.get()) {
    account.refreshMe(std::move(checkForUpdates));
  } else {
    account.startIfSignedIn(std::move(checkForUpdates));
  }
}

void DashboardState::disappear() {
  onScreen_ = false;
  ++appearance_;
}

// The preferences are read from the store again, so the dashboard takes up what was saved there
// while the session was open.
void DashboardState::closeSession() {
  activeSession.set(std::nullopt);
  preferences.set(services_.hostStore->loadPreferences());
}

// Matches by address and port, not by id, so pairing again under a new id leaves no second entry.
// With A, B and C saved, a result at B's address and port gives the new entry, A, C.
void DashboardState::pairingResult(const HostProfile& host) {
  std::vector<HostProfile> hosts = savedHosts.get();
  std::erase_if(
      hosts, [&](const HostProfile& saved) { return saved.address == host.address && saved.tcpPort == host.tcpPort; });
  hosts.insert(hosts.begin(), host);
  savedHosts.set(hosts);
  services_.hostStore->saveHosts(hosts);
}

bool DashboardState::canCommitRename() const { return !platform::trimWhiteSpace(renameDraft.get()).empty(); }

// Applies the same trim as canCommitRename(), so the button and the action agree on what is blank.
// The device is copied before `renamingDevice` is cleared, because the request still needs its id.
// The sheet closes without waiting for the answer, and a failure shows later in the banner.
void DashboardState::commitRename() {
  std::string name(platform::trimWhiteSpace(renameDraft.get()));
  std::optional<CloudDevice> device = renamingDevice.get();
  if (name.empty() || !device) return;
  renamingDevice.set(std::nullopt);
  services_.account->renameDevice(device->device_id, name,
                                  [this, life = std::weak_ptr<int>(life_)](std::exception_ptr error) {
                                    if (!error || life.expired()) return;
                                    bannerMessage.set(errorText(error));
                                  });
}

void DashboardState::cancelRename() { renamingDevice.set(std::nullopt); }

// Falls back to a general name when no device is pending, so it can be called at any time.
std::string DashboardState::removeDeviceTitle() const {
  std::optional<CloudDevice> device = devicePendingDelete.get();
  return text::dashboard::removeDeviceTitle(device ? std::string_view(device->name)
                                                   : text::dashboard::removeDeviceFallbackName);
}

void DashboardState::confirmRemoveDevice() {
  std::optional<CloudDevice> device = devicePendingDelete.get();
  if (!device) return;
  devicePendingDelete.set(std::nullopt);
  services_.account->removeDevice(device->device_id);
}

void DashboardState::cancelRemoveDevice() { devicePendingDelete.set(std::nullopt); }

// With a release on offer the note is held back here; updateSecondLine() can show it with the
// release instead.
std::optional<std::string> DashboardState::messageBannerText() const {
  if (auto own = bannerMessage.get()) return own;
  if (auto error = services_.account->lastError.get()) return error;
  if (services_.updater->availableUpdate().get()) return std::nullopt;
  return services_.updater->lastCheckedNote().get();
}

// Clearing just the message on show would bring up the next one: with an own message and an
// account error both set, dismissing the first would reveal the second.
void DashboardState::dismissMessages() {
  bannerMessage.set(std::nullopt);
  services_.account->lastError.set(std::nullopt);
  services_.updater->clearNote();
}

// The flag is stored first, so the next appear() reads the new choice and hosts, or does not,
// accordingly.
void DashboardState::setRemoteAccess(bool on) {
  HostingFlag::write(*services_.defaults, on);
  if (on) {
    services_.hostServer->start();
  } else {
    services_.hostServer->stop();
  }
  services_.account->setLocalHostEnabled(on);
}

// Counts graphemes, so an accented letter is one character however many bytes it takes. Inner
// spaces count: " 12 3 " has four and passes, " 123 " has three and does not.
bool DashboardState::canSaveAccessPin() const {
  return platform::graphemeCount(trimSpacesAndTabs(newAccessPin.get())) >= minAccessPinCharacters;
}

void DashboardState::saveAccessPin() {
  try {
    services_.hostServer->setAccessPin(newAccessPin.get());
  } catch (const std::exception& failure) {
    // The early return keeps the popover open and the typed PIN in place, so the user can correct
    // it.
    bannerMessage.set(std::string(failure.what()));
    return;
  }
  newAccessPin.set(std::string());
  showAccessPinPopover.set(false);
}

void DashboardState::removeAccessPin() {
  services_.hostServer->clearAccessPin();
  newAccessPin.set(std::string());
  showAccessPinPopover.set(false);
}

void DashboardState::refreshDirectory() { services_.account->refreshMe(); }

// The preferences are refreshed before the session is set, because DashboardView::showSession()
// reads them as it builds the session view.
void DashboardState::connectCloudDevice(const CloudDevice& device) {
  preferences.set(services_.hostStore->loadPreferences());
  HostProfile profile = VarnoxAccountManager::hostProfile(device);
  bannerMessage.set(std::nullopt);
  activeSession.set(ActiveViewerSession{Uuid::random(), std::move(profile), device.os});
}

// The draft goes first: setting `renamingDevice` opens the sheet, which copies the draft as it is
// built.
void DashboardState::startRename(const CloudDevice& device) {
  renameDraft.set(device.name);
  renamingDevice.set(device);
}

void DashboardState::requestRemove(const CloudDevice& device) { devicePendingDelete.set(device); }

// Here the entry is found by id, and its connection time is saved. A host that is no longer in the
// list is still connected to, and nothing is written.
void DashboardState::connectSavedHost(const HostProfile& host) {
  preferences.set(services_.hostStore->loadPreferences());
  std::vector<HostProfile> hosts = savedHosts.get();
  auto saved = std::find_if(hosts.begin(), hosts.end(), [&](const HostProfile& entry) { return entry.id == host.id; });
  if (saved != hosts.end()) {
    saved->lastConnectedAt = Date::now();
    savedHosts.set(hosts);
    services_.hostStore->saveHosts(hosts);
  }
  activeSession.set(ActiveViewerSession{Uuid::random(), host, remoteOsForSavedHost(host.name)});
}

void DashboardState::removeSavedHost(const Uuid& id) {
  std::vector<HostProfile> hosts = savedHosts.get();
  std::erase_if(hosts, [&](const HostProfile& entry) { return entry.id == id; });
  savedHosts.set(hosts);
  services_.hostStore->saveHosts(hosts);
}

// "mac" is tested before "win", so "Winston's iMac" gives "macos" although it contains both. A
// name with neither, including an empty one, gives "linux".
std::string DashboardState::remoteOsForSavedHost(std::string_view name) {
  std::string lower = lowerAscii(name);
  if (lower.find("mac") != std::string::npos) return "macos";
  if (lower.find("win") != std::string::npos) return "windows";
  return "linux";
}

}  // namespace varnox::ui
