/*
 * Copies the machine field that uname fills into a string of its own.
 */
#include "platform/system/ProcessorArchitecture.hpp"

#include <sys/utsname.h>

namespace varnox::platform {

std::string processorArchitecture() {
  utsname system{};
  if (::uname(&system) != 0) return {};
  return system.machine;
}

}  // namespace varnox::platform
