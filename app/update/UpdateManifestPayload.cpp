#include "app/update/UpdateManifestPayload.hpp"

#include "core/codec/JsonText.hpp"
#include "core/codec/StrictJsonReader.hpp"

namespace varnox {

PlatformEntry PlatformEntry::fromJson(const nlohmann::json& value) {
  StrictJsonReader reader(value);
  PlatformEntry entry;
  entry.url = reader.required<std::string>("url");
  entry.sha256 = reader.required<std::string>("sha256");
  entry.size = reader.required<std::uint64_t>("size");
  entry.signature = reader.required<std::string>("signature");
  return entry;
}

UpdateManifestPayload UpdateManifestPayload::fromJson(const nlohmann::json& value) {
  StrictJsonReader reader(value);
  UpdateManifestPayload manifest;
  manifest.schemaVersion = reader.optional<std::int64_t>("schemaVersion");
  manifest.version = reader.required<std::string>("version");
  manifest.notes = reader.optional<std::string>("notes");
  const auto platforms = reader.required<nlohmann::json>("platforms");
  if (!platforms.is_object()) throw JsonDecodeError("expected an object").under("platforms");
  for (const auto& [key, entry] : platforms.items()) {
    try {
      manifest.platforms.emplace(key, PlatformEntry::fromJson(entry));
    } catch (const JsonDecodeError& error) {
      throw error.under(key).under("platforms");
    }
  }
  return manifest;
}

std::optional<UpdateManifestPayload> UpdateManifestPayload::decode(std::string_view body) {
  return decodeJsonText<UpdateManifestPayload>(body);
}

}  // namespace varnox
