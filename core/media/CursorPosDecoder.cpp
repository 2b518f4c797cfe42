/*
 * Decodes a cursor record of one flag byte and two big-endian floats, ignoring any bytes after
 * them.
 */
#include "core/media/CursorPosDecoder.hpp"

#include <algorithm>
#include <cmath>

#include "core/media/FloatBits.hpp"

namespace varnox::CursorPosDecoder {

std::optional<CursorPos> decode(ByteView bytes) {
  ByteReader reader(bytes);
  const std::optional<std::uint8_t> visible = reader.u8();
  const std::optional<float> x = readFloatBE(reader);
  const std::optional<float> y = readFloatBE(reader);
  // This must come before the clamp, which would let a NaN through and turn an infinity into a
  // screen edge.
  if (!visible || !x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
  return CursorPos{*visible != 0, std::clamp(*x, 0.0f, 1.0f), std::clamp(*y, 0.0f, 1.0f)};
}

}  // namespace varnox::CursorPosDecoder
