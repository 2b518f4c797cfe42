#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Bytes.hpp"
#include "platform/net/InterfaceEnumerator.hpp"
#include "transport/VarnoxEstablishedUdpLink.hpp"

// Pure functions of the UDP transport: this machine's LAN addresses and their
// preference, the STUN Binding exchange, and the punch datagrams.
namespace varnox::VarnoxUdpBroker {

inline constexpr std::uint32_t stunMagicCookie = 0x2112A442;
inline constexpr std::size_t stunHeaderLen = 20;
inline constexpr std::size_t stunTransactionIdLen = 12;

inline constexpr std::array<std::uint8_t, 2> punchMagic{0x56, 0x50};  // "VP"
inline constexpr std::array<std::uint8_t, 2> relayMagic{0x56, 0x52};  // "VR"
inline constexpr std::size_t punchDatagramLen = 19;
enum class PunchType : std::uint8_t { probe = 1, ack = 2 };
using PunchDatagram = std::array<std::uint8_t, punchDatagramLen>;

// Mixed into every punch tag; both peers must use these exact 16 bytes.
inline constexpr std::string_view punchLabel = "varnox-punch-v01";
static_assert(punchLabel.size() == 16);

// Private IPv4 addresses of the machine's running, non-loopback interfaces,
// without duplicates, most preferred first (equal preferences keep the
// system's order).
std::vector<std::string> localLanIPv4Addresses(
    const platform::InterfaceEnumerator& interfaces = platform::InterfaceEnumerator::system());
bool isPrivateLanIPv4(std::string_view address);
int lanPriority(std::string_view address);

// The 20-byte Binding request; the identifier's first 12 bytes are used,
// a shorter one is padded with zeros.
std::array<std::uint8_t, stunHeaderLen> buildStunBindingRequest(ByteView transactionId);
// The public address and port a Binding success response reports, when the
// datagram is one for this transaction. Any bytes are safe to pass.
std::optional<std::pair<std::string, std::uint16_t>> parseStunBindingResponse(ByteView datagram,
                                                                              ByteView expectedTransactionId);

// First 16 bytes of HMAC-SHA-256(secret, label || UTF-8 session identifier).
PunchTag computePunchTag(ByteView secret, std::string_view sessionId);
// First 16 bytes of SHA-256 of the text.
RelaySessionHash relaySessionHash(std::string_view text);

PunchDatagram punchDatagram(PunchType type, const PunchTag& tag);
// The type of a valid punch datagram under this tag (exact length, magic,
// type 1 or 2, tag compared in constant time); nothing otherwise.
std::optional<PunchType> readPunchDatagram(ByteView datagram, const PunchTag& tag);

}  // namespace varnox::VarnoxUdpBroker
