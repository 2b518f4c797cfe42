#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnox::platform {

// An absolute http, https, ws or wss address, split into what a connection
// needs.
struct ServiceUrl {
  enum class Scheme { http, https, ws, wss };

  Scheme scheme = Scheme::https;
  // A name or an IP address, without the brackets of an IPv6 literal.
  std::string host;
  std::uint16_t port = 443;
  // Whether the text gave the port; the Host header then carries it.
  bool explicitPort = false;
  // The encoded path and query, at least "/".
  std::string target;

  bool encrypted() const { return scheme == Scheme::https || scheme == Scheme::wss; }
  bool webSocket() const { return scheme == Scheme::ws || scheme == Scheme::wss; }
  // The Host header's value: the host, and the port when the text gave one.
  std::string hostHeader() const;

  // Nothing for another scheme, user information, a missing host, a
  // fragment or a malformed text.
  static std::optional<ServiceUrl> parse(std::string_view text);
};

// "localhost", an address of 127.0.0.0/8 or ::1: the only hosts that may be
// reached without encryption.
bool isLoopbackHost(std::string_view host);

}  // namespace varnox::platform
