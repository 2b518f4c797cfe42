/*
 * Fetches each algorithm on first use and keeps it in a function-local static, which C++
 * initialises once even when several threads arrive together. The handles are never freed here, so
 * callers only borrow them.
 */
#include "platform/crypto/OpenSslAlgorithms.hpp"

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstdlib>

namespace varnox::platform::detail {
namespace {

// Aborting on null means that callers need not test the handles.
template <typename T>
T* required(T* algorithm) {
  // Without these the program cannot speak its protocol at all.
  if (algorithm == nullptr) std::abort();
  return algorithm;
}

}  // namespace

const EVP_MD* sha256Md() {
  static EVP_MD* md = required(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  return md;
}

const EVP_MAC* hmacMac() {
  static EVP_MAC* mac = required(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  return mac;
}

const EVP_KDF* hkdfKdf() {
  static EVP_KDF* kdf = required(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  return kdf;
}

const EVP_CIPHER* chachaPolyCipher() {
  static EVP_CIPHER* cipher = required(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr));
  return cipher;
}

}  // namespace varnox::platform::detail
