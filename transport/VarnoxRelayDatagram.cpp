/*
 * Builds and reads the relay's datagrams, which start with two magic bytes and a type byte. The
 * readers mirror the offsets the builders write: the hash sits at offset 4 in a registered reply,
 * after the info byte, and at offset 3 in keepalive and data. A peer compares against a hash it
 * already knows, while parse accepts any hash and hands it back. Nothing is stored, and returned
 * views point into the caller's datagram, so its bytes must outlive them.
 */
#include "transport/VarnoxRelayDatagram.hpp"

#include <algorithm>

#include "transport/VarnoxUdpBroker.hpp"

namespace varnox::VarnoxRelayDatagram {
namespace {

// N must be at least 3, as the head is written without a check.
template <std::size_t N>
void writeHead(std::array<std::uint8_t, N>& out, Type type) {
  out[0] = VarnoxUdpBroker::relayMagic[0];
  out[1] = VarnoxUdpBroker::relayMagic[1];
  out[2] = static_cast<std::uint8_t>(type);
}

// The size test comes first, so a datagram under three bytes is never indexed.
bool hasHead(ByteView datagram, Type type) {
  return datagram.size() >= 3 && datagram[0] == VarnoxUdpBroker::relayMagic[0] &&
         datagram[1] == VarnoxUdpBroker::relayMagic[1] && datagram[2] == static_cast<std::uint8_t>(type);
}

// The size test keeps the comparison in range: a 16-byte hash at offset 4 needs 20 bytes.
bool hashAt(ByteView datagram, std::size_t at, const RelaySessionHash& hash) {
  return datagram.size() >= at + hash.size() && std::equal(hash.begin(), hash.end(), datagram.begin() + at);
}

// Has no length check of its own; parse verifies the size before each call.
RelaySessionHash readHash(ByteView datagram, std::size_t at) {
  RelaySessionHash hash;
  std::copy_n(datagram.begin() + at, hash.size(), hash.begin());
  return hash;
}

}  // namespace

Bytes registerDatagram(std::string_view tokenJson) {
  Bytes out;
  out.reserve(3 + tokenJson.size());
  out.push_back(VarnoxUdpBroker::relayMagic[0]);
  out.push_back(VarnoxUdpBroker::relayMagic[1]);
  out.push_back(static_cast<std::uint8_t>(Type::registerPeer));
  out.insert(out.end(), tokenJson.begin(), tokenJson.end());
  return out;
}

std::array<std::uint8_t, registeredLen> registeredDatagram(const RelaySessionHash& hash, std::uint8_t info) {
  std::array<std::uint8_t, registeredLen> out{};
  writeHead(out, Type::registered);
  out[3] = info;
  std::copy(hash.begin(), hash.end(), out.begin() + 4);
  return out;
}

std::array<std::uint8_t, keepaliveLen> keepaliveDatagram(const RelaySessionHash& hash, bool isHost) {
  std::array<std::uint8_t, keepaliveLen> out{};
  writeHead(out, Type::keepalive);
  std::copy(hash.begin(), hash.end(), out.begin() + 3);
  // The hash fills offsets 3 to 18, which leaves 19 for the role.
  out[19] = isHost ? 1 : 0;
  return out;
}

DataHead dataHead(const RelaySessionHash& hash) {
  DataHead out{};
  writeHead(out, Type::data);
  std::copy(hash.begin(), hash.end(), out.begin() + 3);
  return out;
}

Bytes dataDatagram(const RelaySessionHash& hash, ByteView payload) {
  DataHead head = dataHead(hash);
  Bytes out;
  out.reserve(head.size() + payload.size());
  append(out, head);
  append(out, payload);
  return out;
}

bool isRegisteredFor(ByteView datagram, const RelaySessionHash& hash) {
  return datagram.size() == registeredLen && hasHead(datagram, Type::registered) && hashAt(datagram, 4, hash);
}

std::optional<ByteView> dataPayloadFor(ByteView datagram, const RelaySessionHash& hash) {
  // An empty payload gives nothing here, although parse accepts it: 19 bytes fail, 20 yield a
  // one-byte view.
  if (datagram.size() < dataHeadLen + 1 || !hasHead(datagram, Type::data) || !hashAt(datagram, 3, hash))
    return std::nullopt;
  return datagram.subspan(dataHeadLen);
}

std::optional<Parsed> parse(ByteView datagram) {
  if (datagram.size() < 3 || datagram[0] != VarnoxUdpBroker::relayMagic[0] ||
      datagram[1] != VarnoxUdpBroker::relayMagic[1])
    return std::nullopt;
  switch (datagram[2]) {
    case static_cast<std::uint8_t>(Type::registerPeer):
      return Parsed{Type::registerPeer, std::nullopt, datagram.subspan(3), std::nullopt};
    case static_cast<std::uint8_t>(Type::registered):
      if (datagram.size() != registeredLen) return std::nullopt;
      return Parsed{Type::registered, readHash(datagram, 4), {}, std::nullopt};
    case static_cast<std::uint8_t>(Type::keepalive):
      // Refusing role bytes above 1 means an accepted keepalive encodes back to the same bytes.
      if (datagram.size() != keepaliveLen || datagram[19] > 1) return std::nullopt;
      return Parsed{Type::keepalive, readHash(datagram, 3), {}, datagram[19] == 1};
    case static_cast<std::uint8_t>(Type::data):
      if (datagram.size() < dataHeadLen) return std::nullopt;
      return Parsed{Type::data, readHash(datagram, 3), datagram.subspan(dataHeadLen), std::nullopt};
    default:
      return std::nullopt;
  }
}

}  // namespace varnox::VarnoxRelayDatagram
