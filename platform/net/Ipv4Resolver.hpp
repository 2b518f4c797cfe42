#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "platform/base/SysResult.hpp"
#include "platform/net/Ipv4SocketAddress.hpp"

namespace varnox::platform {

// The first IPv4 address of `host` (a name or a dotted address) for UDP,
// with `port`. Blocks while the system resolver works: call it off the
// dispatch pool. A failure of the resolver itself is an error of
// resolverCategory(); one of the system under it is its errno.
SysResult<Ipv4SocketAddress> resolveIPv4(const std::string& host, std::uint16_t port);

// getaddrinfo's own failures (its EAI_ codes).
const std::error_category& resolverCategory();

}  // namespace varnox::platform
