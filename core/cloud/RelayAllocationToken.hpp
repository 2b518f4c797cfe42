#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace varnox {

// The cloud's permission for one peer to use its relay for one session. The
// program reads only `session_id` and hands the token back to the relay
// re-encoded, never checking or changing it.
struct RelayAllocationToken {
  std::string session_id;
  std::string peer_role;
  // Seconds since the Unix epoch.
  std::uint64_t expires_at_unix = 0;
  std::string signature_b64;

  // Exactly the four keys.
  nlohmann::json toJson() const;
  static RelayAllocationToken fromJson(const nlohmann::json& object);

  // toJson() as compact text (no white space), as the relay register datagram
  // carries it; nothing when a text field is not valid UTF-8.
  std::optional<std::string> compactJsonText() const;

  bool operator==(const RelayAllocationToken&) const = default;
};

}  // namespace varnox
