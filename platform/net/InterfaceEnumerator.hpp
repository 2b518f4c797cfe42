#pragma once

#include <string>
#include <vector>

#include "platform/base/SysResult.hpp"

namespace varnox::platform {

// One address of one network interface, as the system lists it.
struct InterfaceAddress {
  std::string interfaceName;
  bool up = false;
  bool running = false;
  bool loopback = false;
  bool ipv4 = false;
  // The address rendered numerically (dotted decimal for IPv4).
  std::string numericHost;

  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// The machine's interface addresses in the system's order. Tests replace it
// so that nothing they do carries the machine's real addresses.
class InterfaceEnumerator {
 public:
  virtual ~InterfaceEnumerator() = default;
  // The errno when the enumeration fails. Entries that cannot be rendered are left out.
  virtual SysResult<std::vector<InterfaceAddress>> list() const = 0;

  // getifaddrs with numeric host names; never destroyed, so that loops still
  // running while the process exits may use it.
  static const InterfaceEnumerator& system();
};

// A fixed list, for tests and for callers that already know the addresses.
class FixedInterfaces final : public InterfaceEnumerator {
 public:
  explicit FixedInterfaces(std::vector<InterfaceAddress> addresses) : addresses_(std::move(addresses)) {}
  SysResult<std::vector<InterfaceAddress>> list() const override { return addresses_; }

 private:
  std::vector<InterfaceAddress> addresses_;
};

}  // namespace varnox::platform
