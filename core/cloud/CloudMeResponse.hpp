#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/cloud/CloudDevice.hpp"
#include "core/cloud/CloudUser.hpp"

namespace varnox {

// The reply to GET "/v1/me". One malformed device fails the whole reply.
struct CloudMeResponse {
  CloudUser user;
  std::vector<CloudDevice> devices;
  // Host-and-port texts; may be empty.
  std::vector<std::string> stun_servers;

  nlohmann::json toJson() const;
  static CloudMeResponse fromJson(const nlohmann::json& object);
};

}  // namespace varnox
