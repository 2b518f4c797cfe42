/*
 * Encodes and decodes a directory device, and derives from its fields what the program shows and
 * where it connects first. The symbol and the display name both come from one lookup of the OS
 * tag, so they cannot disagree. The first LAN address is worked out anew from lan_addrs on each
 * call.
 */
#include "core/cloud/CloudDevice.hpp"

#include <nlohmann/json.hpp>

#include "core/cloud/VarnoxCloudConfig.hpp"
#include "core/codec/StrictJsonReader.hpp"

namespace varnox {
namespace {

struct OsLabels {
  const char* tag;
  const char* symbol;
  const char* displayName;
};

// Any other tag, the empty one included, is a phone.
constexpr OsLabels knownOs[] = {
    {"macos", "laptopcomputer", "macOS"},
    {"windows", "pc", "Windows"},
    {"linux", "desktopcomputer", "Linux"},
    {"ipados", "ipad", "iPadOS"},
};
// Kept outside knownOs so that the search never compares against its tag; it is reached only when
// nothing matched.
constexpr OsLabels otherOs = {"", "iphone", "iOS"};

// Only ASCII letters can make a known tag, so ASCII lower-casing decides.
const OsLabels& labelsFor(const std::string& os) {
  // Works on a copy, since the device keeps its tag as received. "Windows" becomes "windows" and
  // finds the second entry, while "android" finds none and gets the phone labels.
  std::string lower = os;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const OsLabels& labels : knownOs)
    if (lower == labels.tag) return labels;
  return otherOs;
}

}  // namespace

bool CloudDevice::isDesktopHost() const { return role == "host" || role == "both"; }

std::string CloudDevice::sfSymbol() const { return labelsFor(os).symbol; }

std::string CloudDevice::osDisplayName() const { return labelsFor(os).displayName; }

std::optional<HostAndPort> CloudDevice::primaryLanHostAndPort() const {
  for (const std::string& entry : lan_addrs) {
    std::size_t colon = entry.rfind(':');
    // An unsuitable entry is passed over and the search goes on with the next one.
    if (colon == std::string::npos || entry.find(']') != std::string::npos) continue;
    // The published port is the media port; the control port lies one below it.
    std::uint16_t published =
        parseDecimalPort(std::string_view(entry).substr(colon + 1)).value_or(VarnoxCloudConfig::defaultUdpPort);
    std::uint16_t control =
        published >= 2 ? static_cast<std::uint16_t>(published - 1) : VarnoxCloudConfig::defaultTcpPort;
    return HostAndPort{entry.substr(0, colon), control};
  }
  return std::nullopt;
}

nlohmann::json CloudDevice::toJson() const {
  nlohmann::json out = {
      {"device_id", device_id},
      {"name", name},
      {"os", os},
      {"arch", arch},
      {"role", role},
      {"ed25519_pub_b64", ed25519_pub_b64},
      {"fingerprint", fingerprint},
      {"host_enabled", host_enabled},
      {"lan_addrs", lan_addrs},
      {"app_version", app_version},
      {"online", online},
      {"last_seen_ms", last_seen_ms},
  };
  // An unset flag leaves the key out, which keeps "not reported" distinct from false.
  if (access_pin_enabled) out["access_pin_enabled"] = *access_pin_enabled;
  return out;
}

CloudDevice CloudDevice::fromJson(const nlohmann::json& object) {
  StrictJsonReader reader(object);
  return CloudDevice{
      .device_id = reader.required<std::string>("device_id"),
      .name = reader.required<std::string>("name"),
      .os = reader.required<std::string>("os"),
      .arch = reader.required<std::string>("arch"),
      .role = reader.required<std::string>("role"),
      .ed25519_pub_b64 = reader.required<std::string>("ed25519_pub_b64"),
      .fingerprint = reader.required<std::string>("fingerprint"),
      .host_enabled = reader.required<bool>("host_enabled"),
      .access_pin_enabled = reader.optional<bool>("access_pin_enabled"),
      .lan_addrs = reader.required<std::vector<std::string>>("lan_addrs"),
      .app_version = reader.required<std::string>("app_version"),
      .online = reader.required<bool>("online"),
      .last_seen_ms = reader.required<std::int64_t>("last_seen_ms"),
  };
}

}  // namespace varnox
