/*
 * Converts a host record to JSON and back, with both directions sharing the same key names. A key
 * renamed on one side only would make stored records unreadable or lose an optional value.
 */
#include "core/model/HostProfile.hpp"

#include <nlohmann/json.hpp>

#include "core/codec/StrictJsonReader.hpp"

namespace varnox {

nlohmann::json HostProfile::toJson() const {
  nlohmann::json out = {
      {"id", id.toJson()},          {"name", name},       {"address", address},
      {"tcpPort", tcpPort},         {"udpPort", udpPort}, {"serverEd25519PubB64", serverEd25519PubB64},
      {"fingerprint", fingerprint},
  };
  // An absent value leaves its key out instead of writing null.
  if (lastConnectedAt) out["lastConnectedAt"] = lastConnectedAt->toJson();
  if (cloudDeviceId) out["cloudDeviceId"] = *cloudDeviceId;
  return out;
}

HostProfile HostProfile::fromJson(const nlohmann::json& object) {
  StrictJsonReader reader(object);
  HostProfile profile;
  profile.id = reader.required<Uuid>("id");
  profile.name = reader.required<std::string>("name");
  profile.address = reader.required<std::string>("address");
  // The port is required, so the default in the struct never stands in for a missing key.
  profile.tcpPort = reader.required<std::uint16_t>("tcpPort");
  profile.udpPort = reader.required<std::uint16_t>("udpPort");
  profile.serverEd25519PubB64 = reader.required<std::string>("serverEd25519PubB64");
  profile.fingerprint = reader.required<std::string>("fingerprint");
  profile.lastConnectedAt = reader.optional<Date>("lastConnectedAt");
  profile.cloudDeviceId = reader.optional<std::string>("cloudDeviceId");
  return profile;
}

}  // namespace varnox
