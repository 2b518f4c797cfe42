#include "core/crypto/UdpCrypto.hpp"

#include <limits>

#include "core/base/ByteOrder.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "core/crypto/VarnoxCryptoError.hpp"
#include "platform/base/Check.hpp"

namespace varnox {
namespace {

using Nonce = platform::ChaChaPoly::Nonce;
constexpr std::size_t headerLen = VarnoxCrypto::udpHeaderLen;
constexpr std::size_t tagLen = platform::ChaChaPoly::tagSize;

// Nonce: three zero bytes, the kind byte, the counter.
Nonce nonceFor(std::uint8_t kind, std::uint64_t counter) {
  Nonce nonce{};
  nonce[3] = kind;
  writeBigEndian(nonce, 4, counter);
  return nonce;
}

}  // namespace

UdpCrypto::UdpCrypto(std::uint64_t sessionId, const SymmetricKey& txKey, const SymmetricKey& rxKey)
    : sessionId_(sessionId), tx_(txKey), rx_(rxKey) {}

Bytes UdpCrypto::seal(UdpKind kind, std::uint8_t flags, ByteView plaintext) {
  Bytes datagram(plaintext.size() + overhead);
  sealInto(kind, flags, plaintext, datagram);
  return datagram;
}

std::size_t UdpCrypto::sealInto(UdpKind kind, std::uint8_t flags, ByteView plaintext, MutableByteView out) {
  const std::size_t length = plaintext.size() + overhead;
  VARNOX_CHECK(out.size() >= length);
  if (txCounter_ == std::numeric_limits<std::uint64_t>::max()) throw VarnoxCryptoError::aeadFailed();
  const std::uint64_t counter = ++txCounter_;
  std::size_t at = writeBigEndian(out, 0, VarnoxCrypto::udpMagic);
  at = writeBigEndian(out, at, rawValue(kind));
  at = writeBigEndian(out, at, flags);
  at = writeBigEndian(out, at, sessionId_);
  writeBigEndian(out, at, counter);
  tx_.seal(nonceFor(rawValue(kind), counter), out.first(headerLen), plaintext, out.subspan(headerLen, plaintext.size()),
           out.subspan(headerLen + plaintext.size(), tagLen));
  return length;
}

UdpCrypto::Opened UdpCrypto::open(ByteView datagram) {
  Bytes plaintext(datagram.size() >= overhead ? datagram.size() - overhead : 0);
  OpenedHeader header = openInto(datagram, plaintext);
  return {header.kind, header.flags, std::move(plaintext)};
}

UdpCrypto::OpenedHeader UdpCrypto::openInto(ByteView datagram, MutableByteView out) {
  if (datagram.size() < overhead) throw VarnoxCryptoError::aeadFailed();
  if (readUInt16BE(datagram, 0) != VarnoxCrypto::udpMagic) throw VarnoxCryptoError::aeadFailed();
  std::optional<UdpKind> kind = udpKindFromRaw(datagram[2]);
  if (!kind) throw VarnoxCryptoError::aeadFailed();
  if (readUInt64BE(datagram, 4) != sessionId_) throw VarnoxCryptoError::aeadFailed();
  const std::uint8_t flags = datagram[3];
  const std::uint64_t counter = readUInt64BE(datagram, 12);
  const std::size_t length = datagram.size() - overhead;
  VARNOX_CHECK(out.size() >= length);
  rx_.open(nonceFor(datagram[2], counter), datagram.first(headerLen), datagram.subspan(headerLen, length),
           datagram.last(tagLen), out.first(length));
  // Only an authenticated datagram may touch the window, so a forgery cannot
  // burn the counter of the genuine datagram.
  if (!rxReplay_.checkAndRecord(counter)) throw VarnoxCryptoError::replay(counter);
  return {*kind, flags, length};
}

}  // namespace varnox
