#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/cloud/RelayGrant.hpp"

namespace varnox {

// The cloud's acknowledgement of the viewer's own connect request ("connect_offer_sent").
struct CloudConnectOfferAck {
  std::string sessionId;
  std::string targetDeviceId;
  // The target host's Ed25519 key as registered with the cloud, standard Base64.
  std::string hostEd25519PubB64;
  std::string hostFingerprint;
  // The viewer's grant for the relay.
  std::optional<RelayGrant> relay;

  // Nothing unless "session_id", "target_device_id", "host_ed25519_pub" and
  // "host_fingerprint" are all texts; a relay grant that does not decode gives none.
  static std::optional<CloudConnectOfferAck> fromMessage(const nlohmann::json& message);

  bool operator==(const CloudConnectOfferAck&) const = default;
};

}  // namespace varnox
