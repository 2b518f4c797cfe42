/*
 * Turns the cloud's acknowledgement into a record, or into nothing when one of the four required
 * texts is missing. The relay grant is decoded on its own and may be absent without losing the
 * rest.
 */
#include "core/cloud/CloudConnectOfferAck.hpp"

#include "core/cloud/SignalingFields.hpp"

namespace varnox {

std::optional<CloudConnectOfferAck> CloudConnectOfferAck::fromMessage(const nlohmann::json& message) {
  LooseJsonReader reader(message);
  std::optional<std::string> sessionId = reader.get<std::string>("session_id");
  std::optional<std::string> targetDeviceId = reader.get<std::string>("target_device_id");
  std::optional<std::string> hostKey = reader.get<std::string>("host_ed25519_pub");
  std::optional<std::string> hostFingerprint = reader.get<std::string>("host_fingerprint");
  // Tested together because dereferencing an empty optional in the moves below would be undefined.
  if (!sessionId || !targetDeviceId || !hostKey || !hostFingerprint) return std::nullopt;
  return CloudConnectOfferAck{
      .sessionId = std::move(*sessionId),
      .targetDeviceId = std::move(*targetDeviceId),
      .hostEd25519PubB64 = std::move(*hostKey),
      .hostFingerprint = std::move(*hostFingerprint),
      .relay = signaling::relayGrant(reader),
  };
}

}  // namespace varnox
