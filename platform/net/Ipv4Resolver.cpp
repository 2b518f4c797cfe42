/*
 * Turns a host and port into one IPv4 address through getaddrinfo, and its failures into error
 * codes. resolveIPv4 copies the first usable entry out before the result list is freed. Resolver
 * failures and system failures end up in different categories, which resolverError chooses
 * between.
 */
#include "platform/net/Ipv4Resolver.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/base/UniqueHandle.hpp"
#include "platform/net/SocketAddressConversion.hpp"

namespace varnox::platform {
namespace {

using AddressList = UniqueHandle<addrinfo, ::freeaddrinfo>;

class ResolverCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "resolver"; }
  std::string message(int code) const override { return ::gai_strerror(code); }
};

std::error_code resolverError(int code) {
  // EAI_SYSTEM leaves the reason in errno, so nothing may overwrite it before this runs. An errno
  // of 0 would read as success, hence EIO.
  if (code == EAI_SYSTEM) return sysError(errno != 0 ? errno : EIO);
  return {code, resolverCategory()};
}

}  // namespace

const std::error_category& resolverCategory() {
  // Never destroyed: resolving loops may still run while the process exits.
  static const ResolverCategory* category = new ResolverCategory;
  return *category;
}

SysResult<Ipv4SocketAddress> resolveIPv4(const std::string& host, std::uint16_t port) {
  // c_str() stops being the whole name at an embedded NUL: "a\0b" would be looked up as "a".
  if (host.find('\0') != std::string::npos) return resolverError(EAI_NONAME);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type, the same address may be listed once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* first = nullptr;
  std::string service = std::to_string(port);
  if (int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &first); status != 0)
    return resolverError(status);
  AddressList results(first);
  for (addrinfo* entry = results.get(); entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in address;
      std::memcpy(&address, entry->ai_addr, sizeof(address));
      return fromSockaddr(address);
    }
  }
  return resolverError(EAI_NONAME);
}

}  // namespace varnox::platform
