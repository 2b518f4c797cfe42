#include "core/crypto/CtrlCipher.hpp"

#include <limits>

#include "core/base/ByteOrder.hpp"
#include "core/crypto/VarnoxCryptoError.hpp"

namespace varnox {
namespace {

using Nonce = platform::ChaChaPoly::Nonce;

// Nonce: four zero bytes and the counter; the counter bytes are also the AAD.
Nonce nonceFor(std::uint64_t counter) {
  Nonce nonce{};
  writeBigEndian(nonce, 4, counter);
  return nonce;
}

ByteView counterBytes(const Nonce& nonce) { return ByteView(nonce).subspan(4); }

}  // namespace

CtrlCipher::CtrlCipher(const SymmetricKey& key) : cipher_(key) {}

std::uint64_t CtrlCipher::nextCounter() {
  if (counter_ == std::numeric_limits<std::uint64_t>::max()) throw VarnoxCryptoError::aeadFailed();
  return ++counter_;
}

Bytes CtrlCipher::encrypt(ByteView plaintext) {
  Nonce nonce = nonceFor(nextCounter());
  Bytes sealed(plaintext.size() + tagLength);
  MutableByteView out(sealed);
  cipher_.seal(nonce, counterBytes(nonce), plaintext, out.first(plaintext.size()), out.last(tagLength));
  return sealed;
}

Bytes CtrlCipher::decrypt(ByteView sealed) {
  if (sealed.size() < tagLength) throw VarnoxCryptoError::aeadFailed();
  Nonce nonce = nonceFor(nextCounter());
  std::size_t length = sealed.size() - tagLength;
  Bytes plaintext(length);
  cipher_.open(nonce, counterBytes(nonce), sealed.first(length), sealed.last(tagLength), plaintext);
  return plaintext;
}

}  // namespace varnox
