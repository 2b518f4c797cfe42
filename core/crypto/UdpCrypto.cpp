/*
 * Seals and opens the datagrams of one session, with a separate key for each direction. Every
 * sealed datagram carries its counter in the header, so the receiver can open it after losses or
 * out of order. Opening checks the header fields first, then the tag, then the replay window, and
 * yields a status that the throwing calls turn into errors. Sealing advances the sending counter
 * and opening updates the window, so both change the object.
 */
#include "core/crypto/UdpCrypto.hpp"

#include <limits>

#include "core/base/ByteOrder.hpp"
#include "core/base/ByteReader.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "core/crypto/VarnoxCryptoError.hpp"
#include "platform/base/Check.hpp"
#include "platform/crypto/PlatformCryptoError.hpp"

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
  // Refusing the last value keeps the counter from wrapping, which would repeat nonces under the
  // same key.
  if (txCounter_ == std::numeric_limits<std::uint64_t>::max()) throw VarnoxCryptoError::aeadFailed();
  const std::uint64_t counter = ++txCounter_;
  // The big-endian fields must match the offsets read in tryOpenInto: magic at 0, kind at 2, flags
  // at 3, session at 4 and counter at 12.
  std::size_t at = writeBigEndian(out, 0, VarnoxCrypto::udpMagic);
  at = writeBigEndian(out, at, rawValue(kind));
  at = writeBigEndian(out, at, flags);
  at = writeBigEndian(out, at, sessionId_);
  writeBigEndian(out, at, counter);
  // The header goes in as associated data: it stays readable, but changing even the flags makes
  // opening fail.
  tx_.seal(nonceFor(rawValue(kind), counter), out.first(headerLen), plaintext, out.subspan(headerLen, plaintext.size()),
           out.subspan(headerLen + plaintext.size(), tagLen));
  return length;
}

UdpCrypto::Opened UdpCrypto::open(ByteView datagram) {
  // A datagram that is too short gets an empty buffer instead of a wrapped length, and openInto
  // then refuses it.
  Bytes plaintext(datagram.size() >= overhead ? datagram.size() - overhead : 0);
  OpenedHeader header = openInto(datagram, plaintext);
  return {header.kind, header.flags, std::move(plaintext)};
}

UdpCrypto::OpenedHeader UdpCrypto::openInto(ByteView datagram, MutableByteView out) {
  const OpenAttempt attempt = tryOpenInto(datagram, out);
  switch (attempt.status) {
    case OpenStatus::opened:
      return attempt.header;
    case OpenStatus::malformed:
    case OpenStatus::foreignSession:
      throw VarnoxCryptoError::aeadFailed();
    case OpenStatus::forged:
      throw platform::PlatformCryptoError(platform::PlatformCryptoError::Code::authenticationFailure);
    case OpenStatus::replayed:
      throw VarnoxCryptoError::replay(attempt.counter);
  }
  // Each status named above has already left the function, so only a value outside those cases
  // gets here.
  throw VarnoxCryptoError::aeadFailed();
}

// A replay is detected after decryption, so out then already holds the plaintext; callers may use
// it only when the status is opened.
UdpCrypto::OpenAttempt UdpCrypto::tryOpenInto(ByteView datagram, MutableByteView out) {
  ByteReader reader(datagram);
  const std::optional<FixedBytes<headerLen>> header = reader.fixed<headerLen>();
  // Requiring room for the tag here keeps the plaintext length computed below from wrapping. A
  // datagram of header and tag alone is an empty message, not a malformed one.
  if (!header || !reader.has(tagLen)) return {OpenStatus::malformed, {}, 0};
  if (header->read<std::uint16_t, 0>() != VarnoxCrypto::udpMagic) return {OpenStatus::malformed, {}, 0};
  const auto kindByte = header->read<std::uint8_t, 2>();
  const std::optional<UdpKind> kind = udpKindFromRaw(kindByte);
  if (!kind) return {OpenStatus::malformed, {}, 0};
  // Comparing the session before decrypting spares the cipher work for datagrams of other
  // sessions.
  if (header->read<std::uint64_t, 4>() != sessionId_) return {OpenStatus::foreignSession, {}, 0};
  const OpenedHeader opened{*kind, header->read<std::uint8_t, 3>(), reader.remaining() - tagLen};
  const auto counter = header->read<std::uint64_t, 12>();
  VARNOX_CHECK(out.size() >= opened.plaintextLength);
  // The nonce is rebuilt from the received kind and counter, so altering either in transit fails
  // the tag check.
  if (!rx_.tryOpen(nonceFor(kindByte, counter), datagram.first(headerLen),
                   datagram.subspan(headerLen, opened.plaintextLength), datagram.last(tagLen),
                   out.first(opened.plaintextLength)))
    return {OpenStatus::forged, {}, counter};
  // Only an authenticated datagram may touch the window, so a forgery cannot
  // burn the counter of the genuine datagram.
  if (!rxReplay_.checkAndRecord(counter)) return {OpenStatus::replayed, {}, counter};
  return {OpenStatus::opened, opened, counter};
}

}  // namespace varnox
