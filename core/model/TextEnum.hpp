#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace varnox {

// The case whose text form is exactly `text` (letter case included), for the
// enumerations of this folder that define `rawValue`.
template <typename Enum, std::size_t N>
constexpr std::optional<Enum> caseFromRaw(const std::array<Enum, N>& cases, std::string_view text) {
  for (Enum value : cases)
    if (rawValue(value) == text) return value;
  return std::nullopt;
}

}  // namespace varnox
