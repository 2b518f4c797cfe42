#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace varnox {

// One transport address offered for hole punching.
struct CloudTransportCandidate {
  static constexpr std::string_view hostLanKind = "host_lan";
  static constexpr std::string_view serverReflexiveKind = "server_reflexive";

  // "host_lan", "server_reflexive", or another kind that is carried along unprobed.
  std::string kind;
  // Dotted IPv4 address, colon, UDP port.
  std::string addr;
  // Higher first.
  std::int64_t priority = 0;

  // Exactly the three keys.
  nlohmann::json toJson() const;
  static CloudTransportCandidate fromJson(const nlohmann::json& object);

  bool operator==(const CloudTransportCandidate&) const = default;
};

}  // namespace varnox
