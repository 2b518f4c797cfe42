/*
 * Seals and opens the messages of one direction with an authenticated cipher, taking each nonce
 * from a running count that is not sent. Sealing and opening advance the same counter, so one
 * object should serve only one of the two, and messages must be opened in the order they were
 * sealed. The calls that return a buffer wrap the appending ones.
 */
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
  // Stops before the count could wrap, since repeating a nonce under the same key breaks the
  // cipher. The count is raised before use, so the first message has number 1.
  if (counter_ == std::numeric_limits<std::uint64_t>::max()) throw VarnoxCryptoError::aeadFailed();
  return ++counter_;
}

Bytes CtrlCipher::encrypt(ByteView plaintext) {
  Bytes sealed;
  encryptAppending(plaintext, sealed);
  return sealed;
}

Bytes CtrlCipher::decrypt(ByteView sealed) {
  Bytes plaintext;
  decryptAppending(sealed, plaintext);
  return plaintext;
}

void CtrlCipher::encryptAppending(ByteView plaintext, Bytes& out) {
  Nonce nonce = nonceFor(nextCounter());
  const std::size_t start = out.size();
  // Growing the buffer may move it, so the view is taken afterwards, and the plaintext must not
  // lie inside out.
  out.resize(start + plaintext.size() + tagLength);
  MutableByteView sealed = MutableByteView(out).subspan(start);
  cipher_.seal(nonce, counterBytes(nonce), plaintext, sealed.first(plaintext.size()), sealed.last(tagLength));
}

void CtrlCipher::decryptAppending(ByteView sealed, Bytes& out) {
  if (sealed.size() < tagLength) throw VarnoxCryptoError::aeadFailed();
  Nonce nonce = nonceFor(nextCounter());
  const std::size_t length = sealed.size() - tagLength;
  const std::size_t start = out.size();
  out.resize(start + length);
  try {
    cipher_.open(nonce, counterBytes(nonce), sealed.first(length), sealed.last(tagLength),
                 MutableByteView(out).subspan(start));
  } catch (...) {
    out.resize(start);  // no unauthenticated bytes are left behind
    throw;
  }
}

}  // namespace varnox
