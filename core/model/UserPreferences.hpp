#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/model/CustomShortcut.hpp"
#include "core/model/InputMode.hpp"
#include "core/model/KeyboardLayoutMode.hpp"
#include "core/model/VideoCodec.hpp"

namespace varnox {

// The viewer's stored preferences. A default-constructed record holds the
// defaults; the stored JSON keys are the field names.
struct UserPreferences {
  static constexpr std::int64_t minBitrateMbps = 1;
  static constexpr std::int64_t maxBitrateMbps = 100;

  VideoCodec preferredCodec = VideoCodec::hevc420;
  std::int64_t bitrateMbps = 25;
  bool autoBitrate = true;
  bool clientCursor = true;
  double targetScale = 2.0;
  std::int64_t maxFps = 60;
  bool audioEnabled = true;
  double trackpadSensitivity = 1.0;
  double scrollSpeed = 1.0;
  bool naturalScrolling = true;
  bool hapticsEnabled = true;
  InputMode defaultInputMode = InputMode::trackpad;
  KeyboardLayoutMode keyboardLayout = KeyboardLayoutMode::floatingPan;
  bool autoReconnect = true;
  bool respectSafeArea = false;
  bool showStatsHud = false;
  std::vector<CustomShortcut> customShortcuts;

  // All seventeen keys, always.
  nlohmann::json toJson() const;
  // A missing or null key keeps its default; a present value of the wrong
  // type, an unknown enumeration text or one malformed shortcut throws
  // JsonDecodeError. A present bitrate is held to 1 ... 100.
  static UserPreferences fromJson(const nlohmann::json& object);

  bool operator==(const UserPreferences&) const = default;
};

}  // namespace varnox
