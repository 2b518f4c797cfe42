#pragma once

#include <array>
#include <memory>

#include "platform/base/Bytes.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace varnox::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView data);

// Incremental digest for data that arrives in pieces (received files, downloads).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(ByteView data);
  // Returns the digest and starts over, so the object can hash the next input.
  Sha256Digest finish();

 private:
  struct CtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx_;
};

}  // namespace varnox::platform
