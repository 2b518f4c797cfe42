#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/cloud/HostAndPort.hpp"

namespace varnox {

// One device of the account's directory. `online` and `last_seen_ms` change
// in place with presence updates; the other fields stay as decoded.
struct CloudDevice {
  std::string device_id;
  std::string name;
  // "macos", "windows", "linux", "ipados" or another tag.
  std::string os;
  std::string arch;
  // "viewer", "host" or "both".
  std::string role;
  // Standard Base64 of the 32-byte Ed25519 identity public key.
  std::string ed25519_pub_b64;
  std::string fingerprint;
  bool host_enabled = false;
  std::optional<bool> access_pin_enabled;
  // Private IPv4 addresses, each with the device's UDP media port ("10.0.0.7:48111").
  std::vector<std::string> lan_addrs;
  std::string app_version;
  bool online = false;
  // Milliseconds since the Unix epoch.
  std::int64_t last_seen_ms = 0;

  const std::string& id() const { return device_id; }

  // The role is exactly "host" or "both".
  bool isDesktopHost() const;
  // Name of the symbol image drawn on the device's card.
  std::string sfSymbol() const;
  std::string osDisplayName() const;
  // Address and control port for a first direct attempt: the first LAN entry
  // with a colon and no "]", its port minus one (48110 when that is not a
  // port of 2 or more); nothing when no entry qualifies.
  std::optional<HostAndPort> primaryLanHostAndPort() const;

  nlohmann::json toJson() const;
  static CloudDevice fromJson(const nlohmann::json& object);

  bool operator==(const CloudDevice&) const = default;
};

}  // namespace varnox
