/*
 * Gathers this computer's registration details, putting a fixed text in place of each looked-up
 * value that comes back empty.
 */
#include "cloud/DeviceDescription.hpp"

#include "platform/system/ComputerName.hpp"
#include "platform/system/ProcessorArchitecture.hpp"

namespace varnox {

DeviceDescription DeviceDescription::thisMachine() {
  // The operating system is not set below because the member's default already holds it.
  DeviceDescription description;
  description.name = platform::computerName();
  if (description.name.empty()) description.name = "Computer";
  description.arch = platform::processorArchitecture();
  if (description.arch.empty()) description.arch = "x86_64";
  description.appVersion = VARNOX_APP_VERSION;
  if (description.appVersion.empty()) description.appVersion = "0.1.0";
  return description;
}

}  // namespace varnox
