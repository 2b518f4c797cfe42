#pragma once

#include <array>
#include <memory>

#include "platform/base/Bytes.hpp"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace varnox::platform {

// ChaCha20-Poly1305 (RFC 8439) with a detached 16-byte tag. The key schedule
// runs once per object; each message only sets its nonce. Sealing and
// opening write into caller buffers so hot paths allocate nothing.
class ChaChaPoly {
 public:
  static constexpr std::size_t keySize = 32;
  static constexpr std::size_t nonceSize = 12;
  static constexpr std::size_t tagSize = 16;
  using Nonce = std::array<std::uint8_t, nonceSize>;

  // Fails with incorrectKeySize unless the key has 32 bytes.
  explicit ChaChaPoly(ByteView key);
  ~ChaChaPoly();
  ChaChaPoly(ChaChaPoly&&) noexcept;
  ChaChaPoly& operator=(ChaChaPoly&&) noexcept;

  // ciphertext.size() must equal plaintext.size(); the two may alias exactly.
  void seal(const Nonce& nonce, ByteView aad, ByteView plaintext, MutableByteView ciphertext, MutableByteView tag);
  // Fails with authenticationFailure when the tag does not verify; then the
  // contents of plaintext are unspecified.
  void open(const Nonce& nonce, ByteView aad, ByteView ciphertext, ByteView tag, MutableByteView plaintext);

 private:
  struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const;
  };
  std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> seal_;
  std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> open_;
};

}  // namespace varnox::platform
