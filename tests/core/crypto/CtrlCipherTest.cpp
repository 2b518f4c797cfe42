/*
 * Checks a cipher that numbers its messages implicitly: sealed output is the ciphertext plus a
 * 16-byte tag with no counter in it, so both ends have to count alike. Several cases pair a sender
 * and a receiver under one key and watch the receiver's counter after a refusal or a forgery.
 * Refusals made before decryption surface as VarnoxCryptoError, while a tag that does not match
 * surfaces as PlatformCryptoError.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/crypto/CtrlCipher.hpp"
#include "core/crypto/VarnoxCryptoError.hpp"
#include "platform/base/Hex.hpp"
#include "platform/crypto/ChaChaPoly.hpp"
#include "platform/crypto/PlatformCryptoError.hpp"

namespace varnox {
namespace {

SymmetricKey keyOf(std::uint8_t fill) {
  SymmetricKey key;
  key.fill(fill);
  return key;
}

class ExhaustedCipher : public CtrlCipher {
 public:
  // Starts at the largest 64-bit counter, which no test could reach by encrypting.
  explicit ExhaustedCipher(const SymmetricKey& key) : CtrlCipher(key) {
    setCounterForTesting(std::numeric_limits<std::uint64_t>::max());
  }
};

void expectAeadFailed(const std::function<void()>& action) {
  try {
    action();
    FAIL() << "no error";
  } catch (const VarnoxCryptoError& error) {
    EXPECT_EQ(error.kind(), VarnoxCryptoError::Case::aeadFailed);
  }
}

TEST(CtrlCipherTest, FirstMessageUsesCounterOne) {
  SymmetricKey key = keyOf(3);
  CtrlCipher sender(key);
  Bytes plaintext = {'h', 'i'};
  Bytes sealed = sender.encrypt(plaintext);
  ASSERT_EQ(sealed.size(), plaintext.size() + 16);

  platform::ChaChaPoly raw(key);
  // The nonce is four zero bytes and then the counter, 1, as eight big-endian bytes; the
  // associated data is those eight bytes alone.
  platform::ChaChaPoly::Nonce nonce{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  Bytes aad = {0, 0, 0, 0, 0, 0, 0, 1};
  Bytes expected(plaintext.size()), tag(16);
  raw.seal(nonce, aad, plaintext, expected, tag);
  append(expected, tag);
  EXPECT_EQ(sealed, expected);
}

TEST(CtrlCipherTest, EmptyPlaintextSealsToATag) {
  CtrlCipher sender(keyOf(1)), receiver(keyOf(1));
  Bytes sealed = sender.encrypt({});
  EXPECT_EQ(sealed.size(), 16u);
  EXPECT_TRUE(receiver.decrypt(sealed).empty());
}

TEST(CtrlCipherTest, ShortMessageLeavesTheCounter) {
  CtrlCipher sender(keyOf(1)), receiver(keyOf(1));
  Bytes first = sender.encrypt(Bytes{'a'});
  // 15 bytes cannot even hold the tag, so the refusal comes before a counter is spent and the
  // first message still opens.
  expectAeadFailed([&] { receiver.decrypt(Bytes(15, 0)); });
  EXPECT_EQ(receiver.counter(), 0u);
  EXPECT_EQ(receiver.decrypt(first), Bytes{'a'});
}

TEST(CtrlCipherTest, ForgedMessageUsesUpItsCounter) {
  CtrlCipher sender(keyOf(1)), receiver(keyOf(1));
  Bytes first = sender.encrypt(Bytes{'a', 'b'});
  Bytes second = sender.encrypt(Bytes{'c'});
  first[0] ^= 0x01;
  EXPECT_THROW(receiver.decrypt(first), platform::PlatformCryptoError);
  // The failed attempt spent counter 1. The second message was sealed under 2, so the two ends are
  // still in step.
  EXPECT_EQ(receiver.counter(), 1u);
  EXPECT_EQ(receiver.decrypt(second), Bytes{'c'});
}

TEST(CtrlCipherTest, WrongOrderFailsBoth) {
  CtrlCipher sender(keyOf(1)), receiver(keyOf(1));
  Bytes first = sender.encrypt(Bytes{'1'});
  Bytes second = sender.encrypt(Bytes{'2'});
  // The receiver tries counter 1 on a message sealed under 2, then counter 2 on the one sealed
  // under 1.
  EXPECT_THROW(receiver.decrypt(second), platform::PlatformCryptoError);
  EXPECT_THROW(receiver.decrypt(first), platform::PlatformCryptoError);
}

TEST(CtrlCipherTest, OtherDirectionsKeyDoesNotOpen) {
  CtrlCipher c2s(keyOf(1)), s2cReceiver(keyOf(2));
  EXPECT_THROW(s2cReceiver.decrypt(c2s.encrypt(Bytes{'x'})), platform::PlatformCryptoError);
}

TEST(CtrlCipherTest, ExhaustedCounterRefusesBothWays) {
  ExhaustedCipher cipher(keyOf(1));
  expectAeadFailed([&] { cipher.encrypt(Bytes{'x'}); });
  // 20 bytes is long enough for a tag, so it is the counter that causes this refusal and not the
  // length.
  expectAeadFailed([&] { cipher.decrypt(Bytes(20, 0)); });
  EXPECT_EQ(cipher.counter(), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace varnox
