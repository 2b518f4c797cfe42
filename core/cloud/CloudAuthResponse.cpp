/*
 * Converts the sign-in reply to and from JSON under the same four keys, so what one direction
 * writes the other can read back. The nested user is encoded by its own toJson and decoded as a
 * CloudUser.
 */
#include "core/cloud/CloudAuthResponse.hpp"

#include <nlohmann/json.hpp>

#include "core/codec/StrictJsonReader.hpp"

namespace varnox {

nlohmann::json CloudAuthResponse::toJson() const {
  return {
      {"user", user.toJson()},
      {"access_token", access_token},
      {"access_expires_at_ms", access_expires_at_ms},
      {"refresh_token", refresh_token},
  };
}

CloudAuthResponse CloudAuthResponse::fromJson(const nlohmann::json& object) {
  StrictJsonReader reader(object);
  return CloudAuthResponse{
      .user = reader.required<CloudUser>("user"),
      .access_token = reader.required<std::string>("access_token"),
      .access_expires_at_ms = reader.required<std::int64_t>("access_expires_at_ms"),
      .refresh_token = reader.required<std::string>("refresh_token"),
  };
}

}  // namespace varnox
