/*
 * Ranks the machine's private addresses, encodes and decodes STUN Binding messages, and makes and
 * checks punch datagrams. The address functions share one splitter, and localLanIPv4Addresses
 * filters with isPrivateLanIPv4 before sorting by lanPriority. A STUN response is accepted only
 * with the transaction identifier that went into the request. The tag from computePunchTag goes
 * into punchDatagram and is checked by readPunchDatagram, so both ends need the same secret and
 * session identifier. No function keeps state between calls.
 */
#include "transport/VarnoxUdpBroker.hpp"

#include <algorithm>
#include <charconv>

#include "core/base/ByteReader.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "platform/crypto/Hmac.hpp"
#include "platform/crypto/Sha256.hpp"

namespace varnox::VarnoxUdpBroker {
namespace {

constexpr std::uint16_t stunBindingRequest = 0x0001;
constexpr std::uint16_t stunBindingSuccess = 0x0101;
constexpr std::uint16_t attrMappedAddress = 0x0001;
constexpr std::uint16_t attrXorMappedAddress = 0x0020;

// A decimal integer with an optional sign, as the usual integer readers take
// it; nothing for anything else, including values beyond 64 bits.
std::optional<long long> readDecimal(std::string_view piece) {
  bool negative = !piece.empty() && piece.front() == '-';
  // The sign is removed by hand because std::from_chars does not take a leading plus.
  if (!piece.empty() && (piece.front() == '-' || piece.front() == '+')) piece.remove_prefix(1);
  // A second sign must be refused here, since from_chars accepts a minus itself and "--5" would
  // otherwise read as 5.
  if (piece.empty() || piece.front() == '-' || piece.front() == '+') return std::nullopt;
  long long value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  // The parsed value is never negative, so negating it cannot overflow.
  return negative ? -value : value;
}

// The pieces of the text between dots that read as integers, in order; empty
// pieces and pieces that are not numbers are dropped.
std::vector<long long> dottedIntegers(std::string_view text) {
  std::vector<long long> out;
  while (true) {
    std::size_t dot = text.find('.');
    // Without a further dot, substr takes the whole rest, so the last piece is read before the
    // loop ends.
    if (auto value = readDecimal(text.substr(0, dot))) out.push_back(*value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

std::optional<std::pair<std::string, std::uint16_t>> parseStunAddrAttr(ByteView value, bool xored) {
  // Byte 1 is the address family, where 0x01 means IPv4; the port and four address bytes then need
  // 8 bytes in all.
  if (value.size() < 8 || value[1] != 0x01) return std::nullopt;
  std::uint16_t port = readUInt16BE(value, 2);
  std::array<std::uint8_t, 4> address{value[4], value[5], value[6], value[7]};
  if (xored) {
    // XOR with the cookie's upper half, 0x2112, undoes the masking: a received 0x3202 becomes
    // 0x1310, port 4880.
    port ^= static_cast<std::uint16_t>(stunMagicCookie >> 16);
    // Shifts of 24, 16, 8 and 0 pick the cookie bytes 21 12 A4 42, so received E1 BA A4 43 becomes
    // 192.168.0.1.
    for (std::size_t i = 0; i < 4; ++i) address[i] ^= static_cast<std::uint8_t>(stunMagicCookie >> (24 - 8 * i));
  }
  std::string text = std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) +
                     "." + std::to_string(address[3]);
  return std::make_pair(std::move(text), port);
}

}  // namespace

// Besides the 10, 172.16 to 172.31 and 192.168 ranges, this accepts loopback, shared address space
// (100.64 to 100.127) and link-local 169.254.
bool isPrivateLanIPv4(std::string_view address) {
  std::vector<long long> parts = dottedIntegers(address);
  if (parts.size() != 4) return false;
  long long a = parts[0];
  long long b = parts[1];
  return a == 10 || a == 127 || (a == 100 && b >= 64 && b <= 127) || (a == 169 && b == 254) ||
         (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

int lanPriority(std::string_view address) {
  std::vector<long long> parts = dottedIntegers(address);
  if (parts.size() != 4) return 0;
  long long a = parts[0];
  long long b = parts[1];
  if (a == 192 && b == 168) return 1000;
  if (a == 10) return 990;
  if (a == 100 && b >= 64 && b <= 127) return 950;
  if (a == 172 && b >= 16 && b <= 31) return 800;
  if (a == 169 && b == 254) return 200;
  return 100;
}

std::vector<std::string> localLanIPv4Addresses(const platform::InterfaceEnumerator& interfaces) {
  std::vector<std::string> out;
  platform::SysResult<std::vector<platform::InterfaceAddress>> listed = interfaces.list();
  // A failed enumeration gives no LAN addresses.
  if (!listed) return out;
  for (const platform::InterfaceAddress& entry : *listed) {
    // Loopback interfaces must be dropped here, because isPrivateLanIPv4 accepts 127 addresses.
    if (!entry.up || !entry.running || entry.loopback || !entry.ipv4) continue;
    if (!isPrivateLanIPv4(entry.numericHost)) continue;
    if (std::find(out.begin(), out.end(), entry.numericHost) == out.end()) out.push_back(entry.numericHost);
  }
  // Two 192.168 addresses both score 1000, and a plain std::sort would be free to swap them.
  std::stable_sort(out.begin(), out.end(),
                   [](const std::string& a, const std::string& b) { return lanPriority(a) > lanPriority(b); });
  return out;
}

std::array<std::uint8_t, stunHeaderLen> buildStunBindingRequest(ByteView transactionId) {
  std::array<std::uint8_t, stunHeaderLen> out{};
  writeBigEndian<std::uint16_t>(out, 0, stunBindingRequest);
  // The length field counts only what follows the header, and this request has no attributes.
  writeBigEndian<std::uint16_t>(out, 2, 0);
  writeBigEndian<std::uint32_t>(out, 4, stunMagicCookie);
  std::size_t count = std::min(transactionId.size(), stunTransactionIdLen);
  // For a short identifier the zeros already in the array remain. The response parser wants
  // exactly 12 bytes, so it must then be given the padded form.
  std::copy_n(transactionId.begin(), count, out.begin() + 8);
  return out;
}

std::optional<std::pair<std::string, std::uint16_t>> parseStunBindingResponse(ByteView datagram,
                                                                              ByteView expectedTransactionId) {
  if (datagram.size() < stunHeaderLen || expectedTransactionId.size() != stunTransactionIdLen) return std::nullopt;
  if (readUInt16BE(datagram, 0) != stunBindingSuccess || readUInt32BE(datagram, 4) != stunMagicCookie)
    return std::nullopt;
  if (!std::equal(expectedTransactionId.begin(), expectedTransactionId.end(), datagram.begin() + 8))
    return std::nullopt;
  // The smaller of announced and received length wins: a length of 12 in a 40-byte datagram ends
  // at 32, and a truncated message is read as far as it goes.
  std::size_t end = std::min<std::size_t>(stunHeaderLen + readUInt16BE(datagram, 2), datagram.size());
  ByteReader attributes(datagram.subspan(stunHeaderLen, end - stunHeaderLen));
  std::optional<std::pair<std::string, std::uint16_t>> mapped;
  // Having four bytes guarantees that both header reads below yield a value.
  while (attributes.has(4)) {
    std::uint16_t type = *attributes.u16();
    std::uint16_t length = *attributes.u16();
    std::optional<ByteView> value = attributes.take(length);
    // A value running past the end stops the walk, but a plain address found earlier is still
    // returned.
    if (!value) break;
    if (type == attrXorMappedAddress) {
      // A decodable XOR-mapped address wins at once, even after a plain one; the first decodable
      // plain address is only the fallback.
      if (auto address = parseStunAddrAttr(*value, true)) return address;
    } else if (type == attrMappedAddress && !mapped) {
      mapped = parseStunAddrAttr(*value, false);
    }
    // The padding may be cut off by the end of the message; nothing follows then.
    if (!attributes.skip((4 - length % 4) % 4)) break;
  }
  return mapped;
}

PunchTag computePunchTag(ByteView secret, std::string_view sessionId) {
  // The label's fixed length keeps the boundary between it and the identifier unambiguous.
  platform::HmacSha256Tag mac = platform::HmacSha256(secret).compute({asBytes(punchLabel), asBytes(sessionId)});
  PunchTag tag;
  std::copy_n(mac.begin(), tag.size(), tag.begin());
  return tag;
}

RelaySessionHash relaySessionHash(std::string_view text) {
  platform::Sha256Digest digest = platform::sha256(asBytes(text));
  RelaySessionHash hash;
  std::copy_n(digest.begin(), hash.size(), hash.begin());
  return hash;
}

PunchDatagram punchDatagram(PunchType type, const PunchTag& tag) {
  PunchDatagram out;
  out[0] = punchMagic[0];
  out[1] = punchMagic[1];
  out[2] = static_cast<std::uint8_t>(type);
  std::copy(tag.begin(), tag.end(), out.begin() + 3);
  return out;
}

std::optional<PunchType> readPunchDatagram(ByteView datagram, const PunchTag& tag) {
  if (datagram.size() != punchDatagramLen || datagram[0] != punchMagic[0] || datagram[1] != punchMagic[1])
    return std::nullopt;
  std::uint8_t type = datagram[2];
  // Checked before the cast below, so only the two declared enumerators can be returned.
  if (type != static_cast<std::uint8_t>(PunchType::probe) && type != static_cast<std::uint8_t>(PunchType::ack))
    return std::nullopt;
  // The exact length check above leaves 16 bytes after offset 3, the size of the tag.
  if (!VarnoxCrypto::constantTimeEqual(datagram.subspan(3), tag)) return std::nullopt;
  return static_cast<PunchType>(type);
}

}  // namespace varnox::VarnoxUdpBroker
