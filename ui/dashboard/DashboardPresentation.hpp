#pragma once

#include <optional>
#include <string>

#include "core/cloud/CloudDevice.hpp"
#include "core/cloud/CloudUser.hpp"
#include "ui/dashboard/DashboardUpdater.hpp"

// The rules by which the dashboard's header, banners and cards choose what
// they show, apart from the widgets that show it.
namespace varnox::ui::dashboard {

// The colours that carry meaning.
enum class Tone { green, orange, grey };

struct AccountPill {
  Tone dot = Tone::grey;
  std::string label;
  // "Sign In" stands out; a user's label is medium weight.
  bool semibold = false;
  bool operator==(const AccountPill&) const = default;
};
// The dot follows the sign-in (a user and a token), the label the user alone.
AccountPill accountPill(const std::optional<CloudUser>& user, bool signedIn, bool wsConnected);

enum class UpdateLineKind { none, progressNote, releaseNotes };
struct UpdateSecondLine {
  UpdateLineKind kind = UpdateLineKind::none;
  std::string text;
  bool operator==(const UpdateSecondLine&) const = default;
};
// The checker's note while it downloads, else the release's notes, else nothing.
UpdateSecondLine updateSecondLine(const OfferedRelease& release, const std::optional<std::string>& note,
                                  bool downloading);

struct DeviceStatus {
  Tone tone = Tone::grey;
  std::string word;
  bool canConnect = false;
  bool operator==(const DeviceStatus&) const = default;
};
DeviceStatus deviceStatus(const CloudDevice& device);
// "macOS · Online".
std::string deviceStatusLine(const CloudDevice& device);
// "LAN <host> · Key <fingerprint>", or "Key <fingerprint>" without a LAN address.
std::string deviceAddressLine(const CloudDevice& device);

}  // namespace varnox::ui::dashboard
