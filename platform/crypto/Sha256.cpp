/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, either in one call or piecewise over a
 * context that stays initialised between inputs.
 */
#include "platform/crypto/Sha256.hpp"

#include <openssl/evp.h>

#include "platform/crypto/OpenSslAlgorithms.hpp"
#include "platform/crypto/PlatformCryptoError.hpp"

namespace varnox::platform {

Sha256Digest sha256(ByteView data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  checkOpenSsl(EVP_Digest(data.data(), data.size(), digest.data(), &length, detail::sha256Md(), nullptr));
  return digest;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw PlatformCryptoError(PlatformCryptoError::Code::internal);
  checkOpenSsl(EVP_DigestInit_ex2(ctx_.get(), detail::sha256Md(), nullptr));
}

void Sha256::update(ByteView data) { checkOpenSsl(EVP_DigestUpdate(ctx_.get(), data.data(), data.size())); }

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  checkOpenSsl(EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length));
  // A finalised context takes no more updates, so it is initialised again here. A finish with no
  // update since the last one therefore gives the digest of empty input.
  checkOpenSsl(EVP_DigestInit_ex2(ctx_.get(), detail::sha256Md(), nullptr));
  return digest;
}

}  // namespace varnox::platform
