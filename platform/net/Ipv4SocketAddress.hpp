#pragma once

#include <cstdint>
#include <string>

namespace varnox::platform {

// An IPv4 address and UDP port, both in host byte order. A plain value:
// compared, copied and hashed without touching the socket headers.
struct Ipv4SocketAddress {
  std::uint32_t address = 0;
  std::uint16_t port = 0;

  static Ipv4SocketAddress loopback(std::uint16_t port) { return {0x7F000001u, port}; }

  // Dotted decimal, the port left out.
  std::string addressText() const;
  // "a.b.c.d:port".
  std::string text() const;

  friend bool operator==(const Ipv4SocketAddress&, const Ipv4SocketAddress&) = default;
};

}  // namespace varnox::platform
