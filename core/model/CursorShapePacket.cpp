/*
 * Reads a cursor image from JSON without refusing anything, and leaves it to a separate check to
 * tell whether the result can be drawn.
 */
#include "core/model/CursorShapePacket.hpp"

#include <nlohmann/json.hpp>

#include "core/codec/Base64.hpp"
#include "core/codec/LooseJsonReader.hpp"

namespace varnox {

CursorShapePacket CursorShapePacket::fromMessage(const nlohmann::json& message) {
  LooseJsonReader reader(message);
  CursorShapePacket packet;
  packet.width = reader.valueOr<std::int64_t>("width", 0);
  packet.height = reader.valueOr<std::int64_t>("height", 0);
  packet.hotspotX = reader.valueOr<std::int64_t>("hotspot_x", 0);
  packet.hotspotY = reader.valueOr<std::int64_t>("hotspot_y", 0);
  packet.visible = reader.valueOr("visible", false);
  if (auto text = reader.get<std::string>("rgba_b64")) packet.rgbaData = base64Decode(*text).value_or(Bytes{});
  return packet;
}

// The division drops an incomplete last pixel: a 2 × 2 image needs 4 pixels, so 15 bytes give 3
// and fail, while 16 pass. Surplus bytes are accepted.
bool CursorShapePacket::hasDrawableImage() const {
  if (width < 1 || width > maxSide || height < 1 || height > maxSide) return false;
  // Both sides are at most 256 here, so the product cannot overflow.
  return rgbaData.size() / 4 >= static_cast<std::size_t>(width * height);
}

}  // namespace varnox
