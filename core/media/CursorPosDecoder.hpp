#pragma once

#include <optional>

#include "platform/base/Bytes.hpp"

namespace varnox {

// The host's cursor position: visible, then x and y as fractions 0 to 1 of
// the captured display.
struct CursorPos {
  bool visible = false;
  float nx = 0;
  float ny = 0;

  bool operator==(const CursorPos&) const = default;
};

namespace CursorPosDecoder {

inline constexpr std::size_t recordLen = 9;

// None for fewer than 9 bytes or a coordinate that is not finite; each
// coordinate is clamped into 0 to 1, and any non-zero first byte is visible.
std::optional<CursorPos> decode(ByteView bytes);

}  // namespace CursorPosDecoder
}  // namespace varnox
