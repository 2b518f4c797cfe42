// A cursor_shape message from the host, as the viewer turns it into the
// local cursor over the remote desktop. Nothing may crash or read past the
// pixels received; a cursor that results holds exactly the image the message
// claims, shown at its point size with the hotspot inside it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/codec/JsonText.hpp"
#include "core/model/CursorShapePacket.hpp"
#include "viewer/session/RemoteCursor.hpp"

using namespace varnox;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<nlohmann::json> message = parseJsonText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  const CursorShapePacket packet = CursorShapePacket::fromMessage(*message);
  std::optional<RemoteCursor> cursor = RemoteCursor::fromPacket(packet);
  require(cursor.has_value() == packet.hasDrawableImage());
  if (!cursor) return 0;
  require(cursor->image().width() == packet.width && cursor->image().height() == packet.height);
  require(cursor->pointSize().width() * cursor->scale() == static_cast<double>(packet.width));
  QPointF hotspot = cursor->hotspot();
  require(hotspot.x() >= 0 && hotspot.x() <= cursor->pointSize().width());
  require(hotspot.y() >= 0 && hotspot.y() <= cursor->pointSize().height());
  return 0;
}
