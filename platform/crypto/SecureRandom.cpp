/*
 * Draws random bytes from getrandom into a caller's buffer or a new one.
 */
#include "platform/crypto/SecureRandom.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace varnox::platform {

void secureRandomFill(MutableByteView out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // A call may deliver fewer bytes than asked, so each round requests only the rest: 300 wanted
    // and 256 received leaves 44, written at offset 256.
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
}

Bytes secureRandomBytes(std::size_t count) {
  Bytes out(count);
  secureRandomFill(out);
  return out;
}

}  // namespace varnox::platform
