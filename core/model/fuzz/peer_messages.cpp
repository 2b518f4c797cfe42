// Decodes outside text as each control message from the host that the viewer
// reads key by key: the cursor shape, the file answer and the display list.
// Nothing may crash; a drawable cursor image holds the pixels it claims; every
// listed display encodes again and decodes to an equal value.
#include <cstdlib>
#include <string_view>

#include "core/codec/JsonDecodeError.hpp"
#include "core/codec/JsonText.hpp"
#include "core/model/CursorShapePacket.hpp"
#include "core/model/FileTransferAck.hpp"
#include "core/model/RemoteDisplayInfo.hpp"

using namespace varnox;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<nlohmann::json> message = parseJsonText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;

  const CursorShapePacket cursor = CursorShapePacket::fromMessage(*message);
  if (cursor.hasDrawableImage()) {
    require(cursor.width >= 1 && cursor.width <= CursorShapePacket::maxSide);
    require(cursor.height >= 1 && cursor.height <= CursorShapePacket::maxSide);
    require(cursor.rgbaData.size() >= static_cast<std::size_t>(cursor.width * cursor.height * 4));
  }

  const FileTransferAck ack = FileTransferAck::fromMessage(*message);
  if (!message->is_object()) require(ack == FileTransferAck{});

  if (std::optional<DisplayList> list = DisplayList::fromMessage(*message)) {
    for (const RemoteDisplayInfo& display : list->displays)
      require(RemoteDisplayInfo::fromJson(display.toJson()) == display);
  }
  try {
    const RemoteDisplayInfo display = RemoteDisplayInfo::fromJson(*message);
    require(RemoteDisplayInfo::fromJson(display.toJson()) == display);
  } catch (const JsonDecodeError&) {
  }
  return 0;
}
