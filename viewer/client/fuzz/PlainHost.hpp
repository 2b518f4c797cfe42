#pragma once

// The host's end of a plain control connection, for the harnesses that
// answer the viewer's handshake and pairing with outside bytes: a listener
// on 127.0.0.1, and blocking reads and writes that give up after a bounded
// wait, so that a viewer that stalls is noticed rather than waited for.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/ByteOrder.hpp"
#include "core/codec/JsonText.hpp"
#include "core/session/ControlFrame.hpp"
#include "platform/http/fuzz/LoopbackServer.hpp"

namespace varnox::fuzz {

// What the control connection adds to a loopback server: its frames.
class PlainHost : public LoopbackServer {
 public:
  static void writeFrame(int connection, std::string_view body) {
    const Bytes frame = ControlFrame::encode(asBytes(body));
    write(connection, std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
  }

  // The viewer's next plain frame as JSON; nothing once it closed, or when
  // what it sent is no frame of a JSON object.
  static std::optional<nlohmann::json> readMessage(int connection) {
    std::string header = readExact(connection, ControlFrame::headerLen);
    if (header.size() < ControlFrame::headerLen) return std::nullopt;
    const std::size_t length = readUInt32BE(asBytes(header), 0);
    if (length == 0 || length > ControlFrame::maxPlainBody) return std::nullopt;
    std::string body = readExact(connection, length);
    if (body.size() < length) return std::nullopt;
    std::optional<nlohmann::json> message = parseJsonText(body);
    if (!message || !message->is_object()) return std::nullopt;
    return message;
  }

 private:
  // Up to `count` bytes: fewer once the viewer closed its end.
  static std::string readExact(int connection, std::size_t count) {
    std::string out;
    char chunk[4096];
    while (out.size() < count) {
      require(waitFor(connection, POLLIN));
      const ssize_t got = ::recv(connection, chunk, std::min(sizeof chunk, count - out.size()), 0);
      if (got <= 0) break;
      out.append(chunk, static_cast<std::size_t>(got));
    }
    return out;
  }
};

// A text as the user is shown it: an error's message ends at its first NUL.
inline std::string shown(const std::string& text) { return text.c_str(); }

// Every occurrence of each placeholder replaced by its value.
inline std::string substituted(std::string text,
                               std::initializer_list<std::pair<std::string_view, std::string>> values) {
  for (const auto& [name, value] : values) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
      text.replace(at, name.size(), value);
  }
  return text;
}

}  // namespace varnox::fuzz
