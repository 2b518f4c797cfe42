/*
 * Declares the conversions apart from Ipv4SocketAddress, whose header thus needs no socket
 * headers.
 */
#pragma once

#include <netinet/in.h>

#include "platform/net/Ipv4SocketAddress.hpp"

namespace varnox::platform {

sockaddr_in toSockaddr(const Ipv4SocketAddress& address);
Ipv4SocketAddress fromSockaddr(const sockaddr_in& address);

}  // namespace varnox::platform
