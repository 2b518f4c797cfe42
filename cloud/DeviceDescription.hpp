#pragma once

#include <string>

namespace varnox {

// What this installation tells the cloud about itself when it registers.
struct DeviceDescription {
  std::string name;
  std::string os = "linux";
  std::string arch;
  std::string appVersion;

  // The computer's name ("Computer" when it has none), "linux", the
  // processor architecture the kernel reports and this build's version.
  static DeviceDescription thisMachine();
};

}  // namespace varnox
