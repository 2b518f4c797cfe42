#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/model/TextEnum.hpp"

namespace varnox {

// The viewer's default pointer mode.
enum class InputMode { trackpad, directTouch };

inline constexpr std::array<InputMode, 2> allInputModes = {InputMode::trackpad, InputMode::directTouch};

constexpr std::string_view rawValue(InputMode mode) { return mode == InputMode::trackpad ? "trackpad" : "directTouch"; }

constexpr std::string_view label(InputMode mode) { return mode == InputMode::trackpad ? "Trackpad" : "Touch"; }

// A symbol name that the user interface maps to an icon of its theme.
constexpr std::string_view iconName(InputMode mode) {
  return mode == InputMode::trackpad ? "cursorarrow.motionlines" : "hand.tap";
}

constexpr std::optional<InputMode> inputModeFromRaw(std::string_view text) { return caseFromRaw(allInputModes, text); }

}  // namespace varnox
