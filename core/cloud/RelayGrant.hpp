#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/cloud/RelayAllocationToken.hpp"

namespace varnox {

// A relay to use for one session and the token to present to it.
struct RelayGrant {
  // Host-and-port text of the relay's UDP endpoint.
  std::string endpoint;
  RelayAllocationToken token;

  nlohmann::json toJson() const;
  static RelayGrant fromJson(const nlohmann::json& object);

  bool operator==(const RelayGrant&) const = default;
};

}  // namespace varnox
