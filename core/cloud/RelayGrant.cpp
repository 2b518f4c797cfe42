/*
 * Converts a relay grant to and from JSON. The token is nested as an object, so a token that fails
 * to decode fails the grant.
 */
#include "core/cloud/RelayGrant.hpp"

#include <nlohmann/json.hpp>

#include "core/codec/StrictJsonReader.hpp"

namespace varnox {

nlohmann::json RelayGrant::toJson() const { return {{"endpoint", endpoint}, {"token", token.toJson()}}; }

RelayGrant RelayGrant::fromJson(const nlohmann::json& object) {
  StrictJsonReader reader(object);
  return RelayGrant{
      .endpoint = reader.required<std::string>("endpoint"),
      .token = reader.required<RelayAllocationToken>("token"),
  };
}

}  // namespace varnox
