#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/codec/Uuid.hpp"

namespace varnox {

// A key chord the user defined, kept in the preferences.
struct CustomShortcut {
  Uuid id;
  std::string label;
  // Linux evdev key codes in pressing order.
  std::vector<std::uint16_t> evdevCodes;

  nlohmann::json toJson() const;
  // All three keys are required; throws JsonDecodeError otherwise.
  static CustomShortcut fromJson(const nlohmann::json& object);

  bool operator==(const CustomShortcut&) const = default;
};

}  // namespace varnox
