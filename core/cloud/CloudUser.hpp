#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace varnox {

// The signed-in user as the cloud reports it.
struct CloudUser {
  std::string user_id;
  std::optional<std::string> email;
  std::optional<std::string> name;
  // Milliseconds since the Unix epoch.
  std::int64_t created_at_ms = 0;
  // Sign-in methods linked to the account ("google", "apple", "password").
  std::optional<std::vector<std::string>> linked_providers;

  // Absent optionals are left out.
  nlohmann::json toJson() const;
  // Strict: throws JsonDecodeError for a missing or mistyped required field.
  static CloudUser fromJson(const nlohmann::json& object);

  bool operator==(const CloudUser&) const = default;
};

}  // namespace varnox
