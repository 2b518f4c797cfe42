#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnox {

// A host (name or dotted IPv4 address) and a UDP or TCP port, as the cloud
// and the STUN settings write them: "192.168.1.20:53000".
struct HostAndPort {
  std::string host;
  std::uint16_t port = 0;

  // Splits at the last colon. Refuses a text without a colon, one holding "]"
  // anywhere (bracketed IPv6 is not supported), and a port that is empty or
  // not a decimal number from 0 to 65535. The host may be empty.
  static std::optional<HostAndPort> parse(std::string_view text);

  // Host, colon, decimal port.
  std::string text() const;

  bool operator==(const HostAndPort&) const = default;
};

// A decimal number from 0 to 65535, digits only.
std::optional<std::uint16_t> parseDecimalPort(std::string_view text);

}  // namespace varnox
