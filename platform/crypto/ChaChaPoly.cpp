/*
 * Seals and opens messages through two OpenSSL contexts, one for each direction, both keyed in the
 * constructor. Each message then sets its nonce, feeds the associated data, feeds the text and
 * finishes with the tag, in that order. A context carries the state of the message in progress, so
 * calls in the same direction on one object must not overlap.
 */
#include "platform/crypto/ChaChaPoly.hpp"

#include <openssl/evp.h>

#include <climits>

#include "platform/crypto/OpenSslAlgorithms.hpp"
#include "platform/crypto/PlatformCryptoError.hpp"

namespace varnox::platform {
namespace {

using Code = PlatformCryptoError::Code;

// OpenSSL takes int lengths, so a size past INT_MAX throws instead of wrapping to a negative
// number.
int asInt(std::size_t n) {
  if (n > static_cast<std::size_t>(INT_MAX)) throw PlatformCryptoError(Code::internal);
  return static_cast<int>(n);
}

// The nonce stays null here; it is set for each message.
CipherContext keyedContext(ByteView key, int encrypt) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw PlatformCryptoError(Code::internal);
  checkOpenSsl(EVP_CipherInit_ex2(ctx.get(), detail::chachaPolyCipher(), key.data(), nullptr, encrypt, nullptr));
  return ctx;
}

}  // namespace

ChaChaPoly::ChaChaPoly(ByteView key) {
  if (key.size() != keySize) throw PlatformCryptoError(Code::incorrectKeySize);
  seal_ = keyedContext(key, 1);
  open_ = keyedContext(key, 0);
}

void ChaChaPoly::seal(const Nonce& nonce, ByteView aad, ByteView plaintext, MutableByteView ciphertext,
                      MutableByteView tag) {
  if (ciphertext.size() != plaintext.size() || tag.size() != tagSize) throw PlatformCryptoError(Code::internal);
  EVP_CIPHER_CTX* ctx = seal_.get();
  // Null cipher and key keep what the constructor set. Nothing here notices a repeated nonce, so
  // the caller must seal each message under one key with its own.
  checkOpenSsl(EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr));
  int written = 0;
  // A null output marks the input as associated data. Empty spans are skipped, as their pointer
  // may be null.
  if (!aad.empty()) checkOpenSsl(EVP_EncryptUpdate(ctx, nullptr, &written, aad.data(), asInt(aad.size())));
  if (!plaintext.empty())
    checkOpenSsl(EVP_EncryptUpdate(ctx, ciphertext.data(), &written, plaintext.data(), asInt(plaintext.size())));
  int finalLength = 0;
  // A stream cipher adds no padding, so this writes no further bytes, but the tag can be read only
  // after it.
  checkOpenSsl(EVP_EncryptFinal_ex(ctx, ciphertext.data() + plaintext.size(), &finalLength));
  checkOpenSsl(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagSize), tag.data()));
}

void ChaChaPoly::open(const Nonce& nonce, ByteView aad, ByteView ciphertext, ByteView tag, MutableByteView plaintext) {
  if (!tryOpen(nonce, aad, ciphertext, tag, plaintext)) throw PlatformCryptoError(Code::authenticationFailure);
}

bool ChaChaPoly::tryOpen(const Nonce& nonce, ByteView aad, ByteView ciphertext, ByteView tag,
                         MutableByteView plaintext) {
  if (plaintext.size() != ciphertext.size() || tag.size() != tagSize) throw PlatformCryptoError(Code::internal);
  EVP_CIPHER_CTX* ctx = open_.get();
  checkOpenSsl(EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr));
  int written = 0;
  if (!aad.empty()) checkOpenSsl(EVP_DecryptUpdate(ctx, nullptr, &written, aad.data(), asInt(aad.size())));
  if (!ciphertext.empty())
    checkOpenSsl(EVP_DecryptUpdate(ctx, plaintext.data(), &written, ciphertext.data(), asInt(ciphertext.size())));
  // The expected tag must be in place before the final call, which compares it. Plaintext has been
  // written by then, so the caller must discard it on false.
  checkOpenSsl(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagSize),
                                   const_cast<std::uint8_t*>(tag.data())));
  int finalLength = 0;
  return EVP_DecryptFinal_ex(ctx, plaintext.data() + ciphertext.size(), &finalLength) == 1;
}

}  // namespace varnox::platform
