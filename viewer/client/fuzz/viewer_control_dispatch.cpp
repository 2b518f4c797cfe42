// The host's control messages as the viewer reads them: any bytes parse into
// a message or into nothing, never a crash, and what a message carries stays
// within what its readers promise.
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "core/model/SessionStats.hpp"
#include "viewer/client/HostControlMessage.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using varnox::HostControlMessage;
  const varnox::ByteView payload(data, size);
  std::optional<HostControlMessage> message = HostControlMessage::parse(payload);
  if (!message) return 0;
  // The same bytes always read the same way.
  std::optional<HostControlMessage> again = HostControlMessage::parse(payload);
  require(again && again->value.index() == message->value.index());
  if (auto* status = std::get_if<HostControlMessage::SessionStatus>(&message->value)) {
    varnox::SessionStats stats;
    stats.applySessionStatus(status->message);
    require(!stats.transportTier.empty());
  } else if (auto* clipboard = std::get_if<HostControlMessage::ClipboardSet>(&message->value)) {
    require(!clipboard->text.empty());
  } else if (auto* image = std::get_if<HostControlMessage::ClipboardImage>(&message->value)) {
    require(!image->image.empty());
  } else if (auto* shape = std::get_if<HostControlMessage::CursorShape>(&message->value)) {
    // Sizes from the host are only ever tested, never trusted.
    (void)shape->packet.hasDrawableImage();
  }
  return 0;
}
