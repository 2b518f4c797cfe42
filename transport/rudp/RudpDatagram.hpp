#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/base/Bytes.hpp"

namespace varnox {

enum class RudpKind : std::uint8_t { data = 1, ack = 2, fin = 3 };

// One reliable-channel datagram: "VC", kind, seq, ack, payload length, then
// the payload; integers big-endian.
struct RudpDatagram {
  static constexpr std::array<std::uint8_t, 2> magic{0x56, 0x43};  // "VC"
  static constexpr std::size_t headerLen = 13;
  static constexpr std::size_t maxChunk = 1140;
  static constexpr std::size_t maxLen = headerLen + maxChunk;

  // The kind byte as received: unknown kinds still carry an acknowledgement.
  std::uint8_t kind = 0;
  std::uint32_t seq = 0;
  std::uint32_t ack = 0;
  ByteView payload;

  bool is(RudpKind k) const { return kind == static_cast<std::uint8_t>(k); }

  // True for anything the channel treats as its own: at least a header and the magic.
  static bool looksLikeChannelDatagram(ByteView datagram);
  // A channel datagram whose stated payload is all there (bytes after it are
  // ignored); nothing otherwise. The payload is a view into `datagram`.
  static std::optional<RudpDatagram> parse(ByteView datagram);

  // Writes the header for a payload of `payloadLen` bytes (at most maxChunk)
  // into the first headerLen bytes of `out`.
  static void writeHeader(MutableByteView out, RudpKind kind, std::uint32_t seq, std::uint32_t ack,
                          std::size_t payloadLen);
  // Rewrites the ack field of an encoded datagram.
  static void rewriteAck(MutableByteView datagram, std::uint32_t ack);

  // A datagram without payload (ACK, FIN).
  using Empty = std::array<std::uint8_t, headerLen>;
  static Empty control(RudpKind kind, std::uint32_t seq, std::uint32_t ack);
};

}  // namespace varnox
