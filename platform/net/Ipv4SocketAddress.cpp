#include "platform/net/Ipv4SocketAddress.hpp"

namespace varnox::platform {

std::string Ipv4SocketAddress::addressText() const {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string Ipv4SocketAddress::text() const { return addressText() + ":" + std::to_string(port); }

}  // namespace varnox::platform
