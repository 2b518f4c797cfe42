/*
 * Carries the relay token through JSON with its fields unchanged, the signature being plain text
 * here.
 */
#include "core/cloud/RelayAllocationToken.hpp"

#include <nlohmann/json.hpp>

#include "core/codec/JsonText.hpp"
#include "core/codec/StrictJsonReader.hpp"

namespace varnox {

nlohmann::json RelayAllocationToken::toJson() const {
  return {
      {"session_id", session_id},
      {"peer_role", peer_role},
      {"expires_at_unix", expires_at_unix},
      {"signature_b64", signature_b64},
  };
}

RelayAllocationToken RelayAllocationToken::fromJson(const nlohmann::json& object) {
  StrictJsonReader reader(object);
  return RelayAllocationToken{
      .session_id = reader.required<std::string>("session_id"),
      .peer_role = reader.required<std::string>("peer_role"),
      .expires_at_unix = reader.required<std::uint64_t>("expires_at_unix"),
      .signature_b64 = reader.required<std::string>("signature_b64"),
  };
}

// Built from toJson(), so the compact text has the same four keys and decodes with fromJson.
// Callers must handle an empty result before they build a datagram.
std::optional<std::string> RelayAllocationToken::compactJsonText() const { return dumpJsonText(toJson()); }

}  // namespace varnox
