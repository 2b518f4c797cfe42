#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/net/Ipv4SocketAddress.hpp"

namespace varnox::platform {

// The first IPv4 address of `host` (a name or a dotted address) for UDP,
// with `port`. Blocks while the system resolver works: call it off the
// dispatch pool.
std::optional<Ipv4SocketAddress> resolveIPv4(const std::string& host, std::uint16_t port);

}  // namespace varnox::platform
