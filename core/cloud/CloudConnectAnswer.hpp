#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/cloud/CloudTransportCandidate.hpp"

namespace varnox {

// The target host's answer as the cloud relays it to the viewer ("connect_answer").
struct CloudConnectAnswer {
  std::string sessionId;
  std::string hostDeviceId;
  std::vector<CloudTransportCandidate> candidates;
  bool accepted = true;
  // Why the host declines.
  std::optional<std::string> reason;

  // Nothing unless "session_id" and "host_device_id" are texts; candidates
  // that are missing or do not decode give an empty list; "accepted" that is
  // missing or not a Boolean counts as true; a "reason" that is not text is absent.
  static std::optional<CloudConnectAnswer> fromMessage(const nlohmann::json& message);

  bool operator==(const CloudConnectAnswer&) const = default;
};

}  // namespace varnox
