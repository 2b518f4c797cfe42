/*
 * Reads a viewer's request key by key, requiring only the session and viewer identifiers. The
 * other fields fall back one by one, so callers must be ready for an absent key, nonce or relay
 * and for an empty candidate list.
 */
#include "core/cloud/CloudIncomingConnect.hpp"

#include "core/cloud/SignalingFields.hpp"

namespace varnox {

std::optional<CloudIncomingConnect> CloudIncomingConnect::fromMessage(const nlohmann::json& message) {
  LooseJsonReader reader(message);
  std::optional<std::string> sessionId = reader.get<std::string>("session_id");
  std::optional<std::string> viewerDeviceId = reader.get<std::string>("viewer_device_id");
  if (!sessionId || !viewerDeviceId) return std::nullopt;
  return CloudIncomingConnect{
      .sessionId = std::move(*sessionId),
      .viewerDeviceId = std::move(*viewerDeviceId),
      .viewerEd25519PubB64 = reader.get<std::string>("viewer_ed25519_pub"),
      .punchNonceB64 = reader.get<std::string>("punch_nonce_b64"),
      .candidates = signaling::candidatesOrEmpty(reader),
      .relay = signaling::relayGrant(reader),
  };
}

}  // namespace varnox
