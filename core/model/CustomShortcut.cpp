/*
 * Writes a shortcut as a JSON object and reads it back under the same three keys.
 */
#include "core/model/CustomShortcut.hpp"

#include <nlohmann/json.hpp>

#include "core/codec/StrictJsonReader.hpp"

namespace varnox {

nlohmann::json CustomShortcut::toJson() const {
  return {{"id", id.toJson()}, {"label", label}, {"evdevCodes", evdevCodes}};
}

CustomShortcut CustomShortcut::fromJson(const nlohmann::json& object) {
  StrictJsonReader reader(object);
  // Values fill the members by position, so this order must follow the declaration.
  return {reader.required<Uuid>("id"), reader.required<std::string>("label"),
          reader.required<std::vector<std::uint16_t>>("evdevCodes")};
}

}  // namespace varnox
