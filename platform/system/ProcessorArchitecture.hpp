#pragma once

#include <string>

namespace varnox::platform {

// The machine's processor architecture as the kernel names it ("x86_64",
// "aarch64"); empty when the kernel does not say.
std::string processorArchitecture();

}  // namespace varnox::platform
