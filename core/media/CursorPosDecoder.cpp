#include "core/media/CursorPosDecoder.hpp"

#include <algorithm>
#include <cmath>

#include "core/media/FloatBits.hpp"

namespace varnox::CursorPosDecoder {

std::optional<CursorPos> decode(ByteView bytes) {
  if (bytes.size() < recordLen) return std::nullopt;
  const float x = readFloatBE(bytes, 1);
  const float y = readFloatBE(bytes, 5);
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return CursorPos{bytes[0] != 0, std::clamp(x, 0.0f, 1.0f), std::clamp(y, 0.0f, 1.0f)};
}

}  // namespace varnox::CursorPosDecoder
