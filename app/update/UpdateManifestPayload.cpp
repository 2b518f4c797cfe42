/*
 * Reads the update manifest from JSON text into plain structs. Control runs from read through
 * fromJson to one PlatformEntry per platform, and a decode error inside an entry gains its place
 * in the document on the way out. Values are checked for type here, not for meaning: a digest or
 * signature may still be any string.
 */
#include "app/update/UpdateManifestPayload.hpp"

#include "core/codec/JsonText.hpp"
#include "core/codec/StrictJsonReader.hpp"

namespace varnox {
namespace {

// A platform key as an error names it, cut where it grows long.
std::string shownKey(const std::string& key) {
  constexpr std::size_t longest = 64;
  if (key.size() <= longest) return key;
  // With three-byte characters, key[64] is the second byte of the 22nd character (bytes 63 to 65),
  // so end steps back once to 63 and 21 whole characters remain.
  std::size_t end = longest;
  // Keys are UTF-8: a cut never splits a character.
  while (end > 0 && (static_cast<unsigned char>(key[end]) & 0xC0) == 0x80) --end;
  return key.substr(0, end) + "\u2026";
}

}  // namespace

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
  // The value is taken as raw JSON above, so its shape has to be checked before the loop treats it
  // as key and entry pairs.
  if (!platforms.is_object()) throw JsonDecodeError("expected an object").under("platforms");
  for (const auto& [key, entry] : platforms.items()) {
    try {
      manifest.platforms.emplace(key, PlatformEntry::fromJson(entry));
    } catch (const JsonDecodeError& error) {
      throw error.under(shownKey(key)).under("platforms");
    }
  }
  return manifest;
}

UpdateManifestPayload UpdateManifestPayload::read(std::string_view body) {
  std::optional<nlohmann::json> value = parseJsonText(body);
  if (!value) throw JsonDecodeError("not valid JSON");
  return fromJson(*value);
}

std::optional<UpdateManifestPayload> UpdateManifestPayload::decode(std::string_view body) {
  try {
    return read(body);
  } catch (const JsonDecodeError&) {
    // Other exceptions, such as std::bad_alloc, still pass through.
    return std::nullopt;
  }
}

}  // namespace varnox
