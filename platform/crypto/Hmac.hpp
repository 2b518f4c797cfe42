#pragma once

#include <array>
#include <initializer_list>

#include "platform/base/Bytes.hpp"
#include "platform/crypto/OpenSslHandles.hpp"

namespace varnox::platform {

using HmacSha256Tag = std::array<std::uint8_t, 32>;

// HMAC-SHA-256 keyed once; each `compute` starts from a copy of the keyed
// state, so hashing many messages under one key skips the key schedule.
class HmacSha256 {
 public:
  explicit HmacSha256(ByteView key);

  // MAC of the concatenation of the parts.
  HmacSha256Tag compute(std::initializer_list<ByteView> parts) const;
  HmacSha256Tag compute(ByteView message) const { return compute({message}); }

 private:
  EvpMacHandle keyed_;
};

HmacSha256Tag hmacSha256(ByteView key, ByteView message);

// RFC 5869 extract-and-expand.
Bytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length);

}  // namespace varnox::platform
