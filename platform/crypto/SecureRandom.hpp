#pragma once

#include "platform/base/Bytes.hpp"

namespace varnox::platform {

// Fills the buffer from the kernel's CSPRNG. A generator that cannot deliver
// ends the process: predictable bytes are never returned.
void secureRandomFill(MutableByteView out);
Bytes secureRandomBytes(std::size_t count);

}  // namespace varnox::platform
