/*
 * Converts display descriptions to and from JSON. A single display is read strictly and throws on
 * a bad key, while a list is read through the loose reader, whose empty result fromMessage passes
 * on to the caller.
 */
#include "core/model/RemoteDisplayInfo.hpp"

#include <nlohmann/json.hpp>

#include "core/codec/LooseJsonReader.hpp"
#include "core/codec/StrictJsonReader.hpp"

namespace varnox {

// The key texts must match those in fromJson, or a written display cannot be read back.
nlohmann::json RemoteDisplayInfo::toJson() const {
  return {{"id", id},
          {"name", name},
          {"width", width},
          {"height", height},
          {"scale", scale},
          {"is_virtual", is_virtual},
          {"is_primary", is_primary}};
}

RemoteDisplayInfo RemoteDisplayInfo::fromJson(const nlohmann::json& object) {
  StrictJsonReader reader(object);
  RemoteDisplayInfo display;
  display.id = reader.required<std::string>("id");
  display.name = reader.required<std::string>("name");
  display.width = reader.required<std::int64_t>("width");
  display.height = reader.required<std::int64_t>("height");
  display.scale = reader.required<double>("scale");
  display.is_virtual = reader.required<bool>("is_virtual");
  display.is_primary = reader.required<bool>("is_primary");
  return display;
}

std::optional<DisplayList> DisplayList::fromMessage(const nlohmann::json& message) {
  LooseJsonReader reader(message);
  auto displays = reader.get<std::vector<RemoteDisplayInfo>>("displays");
  if (!displays) return std::nullopt;
  // A missing "active_id" becomes an empty text and does not reject the list.
  return DisplayList{std::move(*displays), reader.valueOr<std::string>("active_id", "")};
}

}  // namespace varnox
