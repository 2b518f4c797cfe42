#pragma once

// The host's end of a plain control connection, for the harnesses that
// answer the viewer's handshake and pairing with outside bytes: a listener
// on 127.0.0.1, and blocking reads and writes that give up after a bounded
// wait, so that a viewer that stalls is noticed rather than waited for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/ByteOrder.hpp"
#include "core/codec/JsonText.hpp"
#include "core/session/ControlFrame.hpp"
#include "platform/base/UniqueFd.hpp"

namespace varnox::fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

// Longer than any step of a viewer that works takes on a loaded machine.
inline constexpr int patienceMs = 20'000;

class PlainHost {
 public:
  PlainHost() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    require(listener_ && ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_.get(), 8) == 0);
    socklen_t length = sizeof address;
    require(::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0);
    port_ = ntohs(address.sin_port);
  }

  std::uint16_t port() const { return port_; }

  // The viewer's next connection.
  platform::UniqueFd accept() const {
    require(waitFor(listener_.get(), POLLIN));
    platform::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    require(static_cast<bool>(connection));
    return connection;
  }

  static void write(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      // A viewer that gave up has closed its end; what it did not read does not matter.
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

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
  static bool waitFor(int fd, short events) {
    pollfd watched{fd, events, 0};
    return ::poll(&watched, 1, patienceMs) == 1;
  }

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

  platform::UniqueFd listener_;
  std::uint16_t port_ = 0;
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
