/*
 * Gives each keyboard layout a raw text, which can be turned back into the layout, and a separate
 * label for display.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/model/TextEnum.hpp"

namespace varnox {

// The viewer's on-screen keyboard layout.
enum class KeyboardLayoutMode { floatingPan, miniLaptopSplit };

inline constexpr std::array<KeyboardLayoutMode, 2> allKeyboardLayoutModes = {KeyboardLayoutMode::floatingPan,
                                                                             KeyboardLayoutMode::miniLaptopSplit};

// Every value other than floatingPan takes the second text, so a third layout would need its own
// branch here and in label.
constexpr std::string_view rawValue(KeyboardLayoutMode mode) {
  return mode == KeyboardLayoutMode::floatingPan ? "floatingPan" : "miniLaptopSplit";
}

constexpr std::string_view label(KeyboardLayoutMode mode) {
  return mode == KeyboardLayoutMode::floatingPan ? "Overlay + Pan" : "Mini-Laptop Split";
}

// Only layouts listed in allKeyboardLayoutModes can be found.
constexpr std::optional<KeyboardLayoutMode> keyboardLayoutModeFromRaw(std::string_view text) {
  return caseFromRaw(allKeyboardLayoutModes, text);
}

}  // namespace varnox
