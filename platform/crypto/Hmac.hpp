#pragma once

#include <array>
#include <initializer_list>
#include <memory>

#include "platform/base/Bytes.hpp"

typedef struct evp_mac_ctx_st EVP_MAC_CTX;

namespace varnox::platform {

using HmacSha256Tag = std::array<std::uint8_t, 32>;

// HMAC-SHA-256 keyed once; each `compute` starts from a copy of the keyed
// state, so hashing many messages under one key skips the key schedule.
class HmacSha256 {
 public:
  explicit HmacSha256(ByteView key);
  ~HmacSha256();
  HmacSha256(HmacSha256&&) noexcept;
  HmacSha256& operator=(HmacSha256&&) noexcept;

  // MAC of the concatenation of the parts.
  HmacSha256Tag compute(std::initializer_list<ByteView> parts) const;
  HmacSha256Tag compute(ByteView message) const { return compute({message}); }

 private:
  struct CtxDeleter {
    void operator()(EVP_MAC_CTX* ctx) const;
  };
  std::unique_ptr<EVP_MAC_CTX, CtxDeleter> keyed_;
};

HmacSha256Tag hmacSha256(ByteView key, ByteView message);

// RFC 5869 extract-and-expand.
Bytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length);

}  // namespace varnox::platform
