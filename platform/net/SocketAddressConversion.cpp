/*
 * Swaps address and port between host order and sockaddr_in's network order; fromSockaddr does not
 * look at sin_family, so callers must check it first.
 */
#include "platform/net/SocketAddressConversion.hpp"

#include <arpa/inet.h>

namespace varnox::platform {

sockaddr_in toSockaddr(const Ipv4SocketAddress& address) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(address.port);
  out.sin_addr.s_addr = htonl(address.address);
  return out;
}

Ipv4SocketAddress fromSockaddr(const sockaddr_in& address) {
  return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

}  // namespace varnox::platform
