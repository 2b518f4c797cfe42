#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/Bytes.hpp"

namespace varnox {

// The remote cursor image: width × height pixels, rows from the top, four
// bytes per pixel (red, green, blue, alpha; colour premultiplied by alpha).
struct CursorShapePacket {
  // Cursor images the viewer turns into a cursor are at most this many pixels a side.
  static constexpr std::int64_t maxSide = 256;

  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t hotspotX = 0;
  std::int64_t hotspotY = 0;
  bool visible = false;
  Bytes rgbaData;

  // Reads a cursor_shape message key by key: a missing or mistyped key gives
  // 0, false or empty data, as does "rgba_b64" that is not valid Base64.
  static CursorShapePacket fromMessage(const nlohmann::json& message);

  // Both sides within 1 ... maxSide and at least width × height × 4 bytes of data.
  bool hasDrawableImage() const;

  bool operator==(const CursorShapePacket&) const = default;
};

}  // namespace varnox
