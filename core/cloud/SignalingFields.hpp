#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/cloud/CloudTransportCandidate.hpp"
#include "core/cloud/RelayGrant.hpp"
#include "core/codec/LooseJsonReader.hpp"

namespace varnox::signaling {

// Signalling messages are read key by key: a structured field that is
// missing, null or does not decode as a whole falls back on its own and never
// affects the rest of the message.
inline std::vector<CloudTransportCandidate> candidatesOrEmpty(const LooseJsonReader& message) {
  return message.valueOr<std::vector<CloudTransportCandidate>>("candidates", {});
}

inline std::optional<RelayGrant> relayGrant(const LooseJsonReader& message) { return message.get<RelayGrant>("relay"); }

}  // namespace varnox::signaling
