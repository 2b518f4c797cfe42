#include "cloud/DeviceDescription.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <array>

namespace varnox {

DeviceDescription DeviceDescription::thisMachine() {
  DeviceDescription description;
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) == 0) description.name = host.data();
  if (description.name.empty()) description.name = "Computer";
  utsname system{};
  description.arch = ::uname(&system) == 0 && system.machine[0] != '\0' ? system.machine : "x86_64";
  description.appVersion = VARNOX_APP_VERSION;
  if (description.appVersion.empty()) description.appVersion = "0.1.0";
  return description;
}

}  // namespace varnox
