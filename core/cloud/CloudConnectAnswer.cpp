/*
 * Decodes a host's answer key by key with the loose reader, so that only the two identifiers can
 * make the whole message fail.
 */
#include "core/cloud/CloudConnectAnswer.hpp"

#include "core/cloud/SignalingFields.hpp"

namespace varnox {

std::optional<CloudConnectAnswer> CloudConnectAnswer::fromMessage(const nlohmann::json& message) {
  LooseJsonReader reader(message);
  std::optional<std::string> sessionId = reader.get<std::string>("session_id");
  std::optional<std::string> hostDeviceId = reader.get<std::string>("host_device_id");
  // Both must hold a value before the moves below dereference them.
  if (!sessionId || !hostDeviceId) return std::nullopt;
  return CloudConnectAnswer{
      .sessionId = std::move(*sessionId),
      .hostDeviceId = std::move(*hostDeviceId),
      .candidates = signaling::candidatesOrEmpty(reader),
      .accepted = reader.valueOr<bool>("accepted", true),
      .reason = reader.get<std::string>("reason"),
  };
}

}  // namespace varnox
