#pragma once

#include <array>

#include "platform/base/Bytes.hpp"
#include "platform/crypto/OpenSslHandles.hpp"

namespace varnox::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView data);

// Incremental digest for data that arrives in pieces (received files, downloads).
class Sha256 {
 public:
  Sha256();

  void update(ByteView data);
  // Returns the digest and starts over, so the object can hash the next input.
  Sha256Digest finish();

 private:
  DigestContext ctx_;
};

}  // namespace varnox::platform
