#include "platform/net/InterfaceEnumerator.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace varnox::platform {
namespace {

class SystemInterfaces final : public InterfaceEnumerator {
 public:
  std::vector<InterfaceAddress> list() const override {
    std::vector<InterfaceAddress> out;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return out;
    for (ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr == nullptr) continue;
      int family = entry->ifa_addr->sa_family;
      if (family != AF_INET && family != AF_INET6) continue;
      socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
      char host[1025] = {};
      if (::getnameinfo(entry->ifa_addr, length, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0) continue;
      InterfaceAddress address;
      address.interfaceName = entry->ifa_name != nullptr ? entry->ifa_name : "";
      address.up = (entry->ifa_flags & IFF_UP) != 0;
      address.running = (entry->ifa_flags & IFF_RUNNING) != 0;
      address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
      address.ipv4 = family == AF_INET;
      address.numericHost = std::string(host, ::strnlen(host, sizeof(host)));
      out.push_back(std::move(address));
    }
    ::freeifaddrs(all);
    return out;
  }
};

}  // namespace

const InterfaceEnumerator& InterfaceEnumerator::system() {
  static const SystemInterfaces interfaces;
  return interfaces;
}

}  // namespace varnox::platform
