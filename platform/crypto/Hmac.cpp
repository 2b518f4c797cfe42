/*
 * Computes HMAC-SHA-256 tags and HKDF output with OpenSSL. The HmacSha256 constructor prepares a
 * keyed context that compute duplicates and never changes, so one object serves many messages.
 * Keys, salt and info pass through keyPointer, so empty ones still have a real address.
 */
#include "platform/crypto/Hmac.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "platform/crypto/OpenSslAlgorithms.hpp"
#include "platform/crypto/PlatformCryptoError.hpp"

namespace varnox::platform {
namespace {

// Not const, because the OSSL_PARAM constructor takes a plain char pointer.
char sha256Name[] = "SHA256";

// OpenSSL treats a null key pointer as "keep the previous key"; an empty key
// must still be a real (empty) key.
const unsigned char* keyPointer(ByteView key) {
  static const unsigned char empty = 0;
  return key.empty() ? &empty : key.data();
}

}  // namespace

HmacSha256::HmacSha256(ByteView key) : keyed_(EVP_MAC_CTX_new(const_cast<EVP_MAC*>(detail::hmacMac()))) {
  if (!keyed_) throw PlatformCryptoError(PlatformCryptoError::Code::internal);
  // A length of 0 makes OpenSSL measure the string itself.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, sha256Name, 0),
                         OSSL_PARAM_construct_end()};
  checkOpenSsl(EVP_MAC_init(keyed_.get(), keyPointer(key), key.size(), params));
}

// The parts are joined without separators, so "ab", "c" and "a", "bc" give the same tag; a caller
// that needs them told apart must encode the boundaries.
HmacSha256Tag HmacSha256::compute(std::initializer_list<ByteView> parts) const {
  EvpMacHandle ctx(EVP_MAC_CTX_dup(keyed_.get()));
  if (!ctx) throw PlatformCryptoError(PlatformCryptoError::Code::internal);
  for (ByteView part : parts) checkOpenSsl(EVP_MAC_update(ctx.get(), part.data(), part.size()));
  HmacSha256Tag tag{};
  std::size_t length = 0;
  checkOpenSsl(EVP_MAC_final(ctx.get(), tag.data(), &length, tag.size()));
  return tag;
}

HmacSha256Tag hmacSha256(ByteView key, ByteView message) { return HmacSha256(key).compute(message); }

// Throws internal when `length` passes 8160 bytes, the 255 blocks of 32 that HKDF can expand to.
Bytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length) {
  KdfContext ctx(EVP_KDF_CTX_new(const_cast<EVP_KDF*>(detail::hkdfKdf())));
  if (!ctx) throw PlatformCryptoError(PlatformCryptoError::Code::internal);
  // Room for four settings and the end marker that OpenSSL scans for; a fifth setting needs a
  // larger array.
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, sha256Name, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(keyPointer(inputKeyMaterial)), inputKeyMaterial.size());
  params[n++] =
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(keyPointer(salt)), salt.size());
  params[n++] =
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(keyPointer(info)), info.size());
  params[n] = OSSL_PARAM_construct_end();
  Bytes out(length);
  checkOpenSsl(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params));
  return out;
}

}  // namespace varnox::platform
