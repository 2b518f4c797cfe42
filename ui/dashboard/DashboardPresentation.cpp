/*
 * Turns account, release and device values into the words and tones the dashboard shows. The
 * functions keep no state and don't depend on call order; the device status line takes its word
 * from the same decision that sets the tone and whether connecting is allowed.
 */
#include "ui/dashboard/DashboardPresentation.hpp"

#include "ui/common/UiText.hpp"

namespace varnox::ui::dashboard {

AccountPill accountPill(const std::optional<CloudUser>& user, bool signedIn, bool wsConnected) {
  AccountPill pill;
  // Signed out gives grey even if `wsConnected` is true; the socket matters once signed in.
  pill.dot = !signedIn ? Tone::grey : (wsConnected ? Tone::green : Tone::orange);
  if (!user) {
    pill.label = std::string(text::dashboard::signIn);
    pill.semibold = true;
  } else if (user->email) {
    pill.label = *user->email;
  } else if (user->name) {
    pill.label = *user->name;
  } else {
    pill.label = std::string(text::dashboard::accountFallback);
  }
  return pill;
}

UpdateSecondLine updateSecondLine(const OfferedRelease& release, const std::optional<std::string>& note,
                                  bool downloading) {
  if (note && downloading) return {UpdateLineKind::progressNote, *note};
  if (!release.notes.empty()) return {UpdateLineKind::releaseNotes, release.notes};
  return {};
}

DeviceStatus deviceStatus(const CloudDevice& device) {
  // Offline is tested before paused, so a device that is offline with hosting disabled reads
  // offline, in grey.
  if (!device.online) return {Tone::grey, std::string(text::dashboard::offline), false};
  if (!device.host_enabled) return {Tone::orange, std::string(text::dashboard::pausedOnHost), false};
  return {Tone::green, std::string(text::dashboard::online), true};
}

std::string deviceStatusLine(const CloudDevice& device) {
  return text::dashboard::deviceStatus(device.osDisplayName(), deviceStatus(device).word);
}

std::string deviceAddressLine(const CloudDevice& device) {
  if (auto lan = device.primaryLanHostAndPort()) return text::dashboard::lanAndKey(lan->host, device.fingerprint);
  return text::dashboard::key(device.fingerprint);
}

}  // namespace varnox::ui::dashboard
