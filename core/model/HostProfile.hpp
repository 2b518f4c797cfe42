#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/codec/Date.hpp"
#include "core/codec/Uuid.hpp"

namespace varnox {

// What the viewer keeps about one computer it can connect to. The record
// checks none of its fields; whoever makes it fills them consistently.
struct HostProfile {
  Uuid id;
  std::string name;
  // An IPv4 address or host name for the direct path; empty when none is known.
  std::string address;
  std::uint16_t tcpPort = 48110;
  std::uint16_t udpPort = 48111;
  // The host's Ed25519 public key (32 bytes) in standard Base64, which it must
  // present in every handshake.
  std::string serverEd25519PubB64;
  // The short fingerprint of that key, kept for display.
  std::string fingerprint;
  // Absent for a host never opened.
  std::optional<Date> lastConnectedAt;
  // The host's device identifier in the user's cloud account, when it has one.
  std::optional<std::string> cloudDeviceId;

  // The seven required keys always, the optional ones only with a value.
  nlohmann::json toJson() const;
  // Throws JsonDecodeError for a missing, null or mistyped required key, a
  // port outside 0 ... 65535 or a mistyped optional.
  static HostProfile fromJson(const nlohmann::json& object);

  bool operator==(const HostProfile&) const = default;
};

}  // namespace varnox
