/*
 * Converts the account's user to and from JSON, with two required fields and three optional ones.
 */
#include "core/cloud/CloudUser.hpp"

#include <nlohmann/json.hpp>

#include "core/codec/StrictJsonReader.hpp"

namespace varnox {

nlohmann::json CloudUser::toJson() const {
  nlohmann::json out = {{"user_id", user_id}, {"created_at_ms", created_at_ms}};
  // Optionals are added one at a time after the required keys, so an absent one leaves no key
  // behind, not even a null.
  if (email) out["email"] = *email;
  if (name) out["name"] = *name;
  if (linked_providers) out["linked_providers"] = *linked_providers;
  return out;
}

CloudUser CloudUser::fromJson(const nlohmann::json& object) {
  StrictJsonReader reader(object);
  return CloudUser{
      .user_id = reader.required<std::string>("user_id"),
      .email = reader.optional<std::string>("email"),
      .name = reader.optional<std::string>("name"),
      .created_at_ms = reader.required<std::int64_t>("created_at_ms"),
      .linked_providers = reader.optional<std::vector<std::string>>("linked_providers"),
  };
}

}  // namespace varnox
