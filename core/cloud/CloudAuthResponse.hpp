#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/cloud/CloudUser.hpp"

namespace varnox {

// The reply to account creation, sign-in and token refresh.
struct CloudAuthResponse {
  CloudUser user;
  std::string access_token;
  // Required in the reply, though nothing acts on it: an expired token shows as a 401.
  std::int64_t access_expires_at_ms = 0;
  std::string refresh_token;

  nlohmann::json toJson() const;
  static CloudAuthResponse fromJson(const nlohmann::json& object);
};

}  // namespace varnox
