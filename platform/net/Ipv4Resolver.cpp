#include "platform/net/Ipv4Resolver.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/net/SocketAddressConversion.hpp"

namespace varnox::platform {

std::optional<Ipv4SocketAddress> resolveIPv4(const std::string& host, std::uint16_t port) {
  if (host.find('\0') != std::string::npos) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* results = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &results) != 0) return std::nullopt;
  std::optional<Ipv4SocketAddress> found;
  for (addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in address;
      std::memcpy(&address, entry->ai_addr, sizeof(address));
      found = fromSockaddr(address);
      break;
    }
  }
  ::freeaddrinfo(results);
  return found;
}

}  // namespace varnox::platform
