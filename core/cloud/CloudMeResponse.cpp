/*
 * Encodes and decodes the account reply, leaving the user and each device to their own
 * conversions.
 */
#include "core/cloud/CloudMeResponse.hpp"

#include <nlohmann/json.hpp>

#include "core/codec/StrictJsonReader.hpp"

namespace varnox {

nlohmann::json CloudMeResponse::toJson() const {
  // Starts as an explicit array because a default JSON value is null; an account without devices
  // must give an empty list.
  nlohmann::json deviceList = nlohmann::json::array();
  for (const CloudDevice& device : devices) deviceList.push_back(device.toJson());
  return {{"user", user.toJson()}, {"devices", std::move(deviceList)}, {"stun_servers", stun_servers}};
}

CloudMeResponse CloudMeResponse::fromJson(const nlohmann::json& object) {
  StrictJsonReader reader(object);
  return CloudMeResponse{
      .user = reader.required<CloudUser>("user"),
      .devices = reader.required<std::vector<CloudDevice>>("devices"),
      .stun_servers = reader.required<std::vector<std::string>>("stun_servers"),
  };
}

}  // namespace varnox
