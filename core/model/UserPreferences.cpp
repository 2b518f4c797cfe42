/*
 * Converts the preferences record to a JSON object and back. The two directions are joined only by
 * their key texts, so a new field needs a line in both, under the same key. Writing takes the
 * fields as they are; reading starts from a default record and overlays what the object supplies,
 * and an exception leaves the caller with no partly read record.
 */
#include "core/model/UserPreferences.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/codec/StrictJsonReader.hpp"
#include "core/model/TextEnumJson.hpp"

namespace varnox {

nlohmann::json UserPreferences::toJson() const {
  // Starts as an array so that an empty list is written as [] and not as null, the value of a
  // default-constructed json.
  nlohmann::json shortcuts = nlohmann::json::array();
  for (const CustomShortcut& shortcut : customShortcuts) shortcuts.push_back(shortcut.toJson());
  // Each element is a pair that begins with a string, which is what makes nlohmann::json build an
  // object here rather than an array.
  return {
      {"preferredCodec", rawValue(preferredCodec)},
      {"bitrateMbps", bitrateMbps},
      {"autoBitrate", autoBitrate},
      {"clientCursor", clientCursor},
      {"targetScale", targetScale},
      {"maxFps", maxFps},
      {"audioEnabled", audioEnabled},
      {"trackpadSensitivity", trackpadSensitivity},
      {"scrollSpeed", scrollSpeed},
      {"naturalScrolling", naturalScrolling},
      {"hapticsEnabled", hapticsEnabled},
      {"defaultInputMode", rawValue(defaultInputMode)},
      {"keyboardLayout", rawValue(keyboardLayout)},
      {"autoReconnect", autoReconnect},
      {"respectSafeArea", respectSafeArea},
      {"showStatsHud", showStatsHud},
      {"customShortcuts", std::move(shortcuts)},
  };
}

UserPreferences UserPreferences::fromJson(const nlohmann::json& object) {
  StrictJsonReader reader(object);
  UserPreferences p;
  // The fallback is the field's own default in p, so defaults are stated once, in the struct.
  p.preferredCodec = reader.valueOr("preferredCodec", p.preferredCodec);
  // Only this number is clamped: a stored 500 becomes 100 and a 0 becomes 1, while a missing key
  // leaves 25.
  if (auto bitrate = reader.optional<std::int64_t>("bitrateMbps"))
    p.bitrateMbps = std::clamp(*bitrate, minBitrateMbps, maxBitrateMbps);
  p.autoBitrate = reader.valueOr("autoBitrate", p.autoBitrate);
  p.clientCursor = reader.valueOr("clientCursor", p.clientCursor);
  p.targetScale = reader.valueOr("targetScale", p.targetScale);
  p.maxFps = reader.valueOr("maxFps", p.maxFps);
  p.audioEnabled = reader.valueOr("audioEnabled", p.audioEnabled);
  p.trackpadSensitivity = reader.valueOr("trackpadSensitivity", p.trackpadSensitivity);
  p.scrollSpeed = reader.valueOr("scrollSpeed", p.scrollSpeed);
  p.naturalScrolling = reader.valueOr("naturalScrolling", p.naturalScrolling);
  p.hapticsEnabled = reader.valueOr("hapticsEnabled", p.hapticsEnabled);
  p.defaultInputMode = reader.valueOr("defaultInputMode", p.defaultInputMode);
  p.keyboardLayout = reader.valueOr("keyboardLayout", p.keyboardLayout);
  p.autoReconnect = reader.valueOr("autoReconnect", p.autoReconnect);
  p.respectSafeArea = reader.valueOr("respectSafeArea", p.respectSafeArea);
  p.showStatsHud = reader.valueOr("showStatsHud", p.showStatsHud);
  p.customShortcuts = reader.valueOr("customShortcuts", p.customShortcuts);
  return p;
}

}  // namespace varnox
