/*
 * Lists the machine's interface addresses through getifaddrs. One pass over the linked list keeps
 * the IPv4 and IPv6 entries and copies name, flags and rendered address into plain values, so the
 * result stays valid after the list is freed on return. An interface with several addresses gives
 * one entry for each.
 */
#include "platform/net/InterfaceEnumerator.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/base/UniqueHandle.hpp"

namespace varnox::platform {
namespace {

using InterfaceList = UniqueHandle<ifaddrs, ::freeifaddrs>;

class SystemInterfaces final : public InterfaceEnumerator {
 public:
  SysResult<std::vector<InterfaceAddress>> list() const override {
    ifaddrs* first = nullptr;
    if (::getifaddrs(&first) != 0) return sysError(errno);
    InterfaceList all(first);
    std::vector<InterfaceAddress> out;
    for (ifaddrs* entry = all.get(); entry != nullptr; entry = entry->ifa_next) {
      // An interface may have no address at all; reading the family through the null pointer would
      // crash.
      if (entry->ifa_addr == nullptr) continue;
      int family = entry->ifa_addr->sa_family;
      if (family != AF_INET && family != AF_INET6) continue;
      socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
      char host[1025] = {};
      // NI_NUMERICHOST keeps this from asking DNS for a name. A failure drops this entry only, not
      // the whole list.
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
    return out;
  }
};

}  // namespace

const InterfaceEnumerator& InterfaceEnumerator::system() {
  static const SystemInterfaces* interfaces = new SystemInterfaces;
  return *interfaces;
}

}  // namespace varnox::platform
