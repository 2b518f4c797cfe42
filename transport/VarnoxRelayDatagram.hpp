#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/base/Bytes.hpp"
#include "transport/VarnoxEstablishedUdpLink.hpp"

// The datagrams exchanged with the cloud UDP relay ("VR"), for both the peers
// and the relay itself.
namespace varnox::VarnoxRelayDatagram {

enum class Type : std::uint8_t { registerPeer = 1, registered = 2, keepalive = 3, data = 4 };

inline constexpr std::size_t registeredLen = 20;
inline constexpr std::size_t keepaliveLen = 20;
inline constexpr std::size_t dataHeadLen = 19;
using DataHead = std::array<std::uint8_t, dataHeadLen>;

// "VR", 1, the relay token as compact JSON.
Bytes registerDatagram(std::string_view tokenJson);
// "VR", 2, a byte the peer ignores, the hash.
std::array<std::uint8_t, registeredLen> registeredDatagram(const RelaySessionHash& hash, std::uint8_t info = 0);
// "VR", 3, the hash, role byte 1 for the host and 0 for the viewer.
std::array<std::uint8_t, keepaliveLen> keepaliveDatagram(const RelaySessionHash& hash, bool isHost);
// "VR", 4, the hash; the payload follows it unchanged.
DataHead dataHead(const RelaySessionHash& hash);
Bytes dataDatagram(const RelaySessionHash& hash, ByteView payload);

// What a peer reads from the relay.
// True for a registered reply of exactly 20 bytes carrying this hash.
bool isRegisteredFor(ByteView datagram, const RelaySessionHash& hash);
// The payload of a data datagram of this hash (a view into `datagram`).
std::optional<ByteView> dataPayloadFor(ByteView datagram, const RelaySessionHash& hash);

// What the relay reads from a peer: any well-formed datagram of the four types.
struct Parsed {
  Type type;
  std::optional<RelaySessionHash> hash;  // all but register
  ByteView body;                         // register: the token JSON; data: the payload
  std::optional<bool> isHost;            // keepalive: its role byte (1 host, 0 viewer; other values fail)
};
std::optional<Parsed> parse(ByteView datagram);

}  // namespace varnox::VarnoxRelayDatagram
