#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/model/CursorShapePacket.hpp"
#include "core/model/FileTransferAck.hpp"
#include "core/model/RemoteDisplayInfo.hpp"
#include "platform/base/Bytes.hpp"

namespace varnox {

// One decrypted control message from the host, read as the viewer reads it:
// a key that is missing or of another JSON type counts as absent, and a
// message the viewer would ignore as a whole does not read at all.
struct HostControlMessage {
  struct Pong {
    // The echo of the viewer's ping time; absent when missing, negative or
    // beyond 64 bits.
    std::optional<std::uint64_t> tsUs;
  };
  struct SessionStatus {
    nlohmann::json message;
  };
  struct HostLockRequired {
    std::optional<std::string> error;
  };
  struct HostUnlocked {};
  struct ClipboardSet {
    std::string text;  // never empty
  };
  struct ClipboardImage {
    Bytes image;  // starts with the PNG signature
  };
  struct Displays {
    DisplayList list;
  };
  struct FileAck {
    FileTransferAck ack;
  };
  struct CursorShape {
    CursorShapePacket packet;
  };
  struct Error {
    std::string message;
  };
  struct Disconnect {};

  using Value = std::variant<Pong, SessionStatus, HostLockRequired, HostUnlocked, ClipboardSet, ClipboardImage,
                             Displays, FileAck, CursorShape, Error, Disconnect>;

  // Nothing for text that is not a JSON object, a missing or non-string
  // "type", a type the viewer does not handle (compared exactly), and for
  // messages that lack what they need: a clipboard text that is empty, an
  // image that is not valid Base64 or not a PNG picture, a display list that
  // does not decode whole, an error without its text. Never throws.
  static std::optional<HostControlMessage> parse(ByteView payload);

  Value value;
};

}  // namespace varnox
