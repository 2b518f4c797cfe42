/*
 * Converts one transport candidate to and from JSON.
 */
#include "core/cloud/CloudTransportCandidate.hpp"

#include <nlohmann/json.hpp>

#include "core/codec/StrictJsonReader.hpp"

namespace varnox {

nlohmann::json CloudTransportCandidate::toJson() const {
  // Each inner list is a pair that begins with a string, so the JSON library builds an object
  // here, not an array.
  return {{"kind", kind}, {"addr", addr}, {"priority", priority}};
}

CloudTransportCandidate CloudTransportCandidate::fromJson(const nlohmann::json& object) {
  StrictJsonReader reader(object);
  return CloudTransportCandidate{
      .kind = reader.required<std::string>("kind"),
      .addr = reader.required<std::string>("addr"),
      .priority = reader.required<std::int64_t>("priority"),
  };
}

}  // namespace varnox
