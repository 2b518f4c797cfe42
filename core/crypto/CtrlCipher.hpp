#pragma once

#include <cstdint>

#include "core/crypto/SessionKeys.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/crypto/ChaChaPoly.hpp"

namespace varnox {

// One direction of the encrypted control channel. The message counter is
// implicit: both ends count the messages of a direction in carrier order.
// No lock: one queue at a time, sealing in the order of sending.
class CtrlCipher {
 public:
  static constexpr std::size_t tagLength = platform::ChaChaPoly::tagSize;

  explicit CtrlCipher(const SymmetricKey& key);

  // Ciphertext followed by the 16-byte tag.
  Bytes encrypt(ByteView plaintext);
  // Fails with aeadFailed for a message under 16 bytes (counter unchanged) or
  // with the cipher's authentication error (counter already advanced).
  Bytes decrypt(ByteView sealed);

  // The same, appending to a buffer the caller reuses (a frame after its
  // length prefix, say), so a busy channel does not allocate per message.
  void encryptAppending(ByteView plaintext, Bytes& out);
  void decryptAppending(ByteView sealed, Bytes& out);

  std::uint64_t counter() const { return counter_; }

 protected:
  // For tests of the exhausted counter.
  void setCounterForTesting(std::uint64_t counter) { counter_ = counter; }

 private:
  std::uint64_t nextCounter();

  platform::ChaChaPoly cipher_;
  std::uint64_t counter_ = 0;
};

}  // namespace varnox
