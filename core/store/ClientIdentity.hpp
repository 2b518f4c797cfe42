#pragma once

#include <string>

#include "platform/crypto/Curve25519.hpp"

namespace varnox {

// This device's identity, the same whether it acts as viewer or host.
struct ClientIdentity {
  // Lower-case UUID text; also the device's identifier in the cloud.
  std::string clientId;
  platform::Ed25519PrivateKey signingKey;
};

}  // namespace varnox
