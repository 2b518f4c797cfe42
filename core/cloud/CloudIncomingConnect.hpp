#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/cloud/CloudTransportCandidate.hpp"
#include "core/cloud/RelayGrant.hpp"

namespace varnox {

// A viewer's connection request as the target host receives it ("incoming_connect").
struct CloudIncomingConnect {
  // "vx-" and a lower-case UUID text, chosen by the viewer.
  std::string sessionId;
  std::string viewerDeviceId;
  // Standard Base64 of the viewer's Ed25519 identity public key.
  std::optional<std::string> viewerEd25519PubB64;
  // Standard Base64 of the viewer's 24-byte punch secret.
  std::optional<std::string> punchNonceB64;
  std::vector<CloudTransportCandidate> candidates;
  // The host's own grant for the relay.
  std::optional<RelayGrant> relay;

  // Reads the message's fields: nothing when "session_id" or
  // "viewer_device_id" is missing or not text; candidates that are missing or
  // do not decode as a whole give an empty list, a relay grant that does not
  // decode gives none, and an optional text of another type is absent.
  static std::optional<CloudIncomingConnect> fromMessage(const nlohmann::json& message);

  bool operator==(const CloudIncomingConnect&) const = default;
};

}  // namespace varnox
