#pragma once

#include <array>

#include "platform/base/Bytes.hpp"
#include "platform/crypto/OpenSslHandles.hpp"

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

  // ciphertext.size() must equal plaintext.size(); the two may alias exactly.
  void seal(const Nonce& nonce, ByteView aad, ByteView plaintext, MutableByteView ciphertext, MutableByteView tag);
  // Fails with authenticationFailure when the tag does not verify; then the
  // contents of plaintext are unspecified.
  void open(const Nonce& nonce, ByteView aad, ByteView ciphertext, ByteView tag, MutableByteView plaintext);
  // As open, but a tag that does not verify is reported as false instead of
  // thrown: forged input on a receive loop costs no more than genuine input.
  [[nodiscard]] bool tryOpen(const Nonce& nonce, ByteView aad, ByteView ciphertext, ByteView tag,
                             MutableByteView plaintext);

 private:
  CipherContext seal_;
  CipherContext open_;
};

}  // namespace varnox::platform
