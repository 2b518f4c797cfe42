#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/base/ByteOrder.hpp"
#include "platform/base/Bytes.hpp"

namespace varnox {

// The frame of every message on a TCP control connection, in both directions:
// a 4-byte big-endian count of the body bytes, then the body (plain JSON
// during pairing and the handshake, sealed JSON afterwards). On the reliable
// channel the channel's own frames carry the bodies instead.
namespace ControlFrame {

inline constexpr std::size_t headerLen = 4;
// What the viewer reads before keys exist, and what either side reads at most.
inline constexpr std::size_t maxPlainBody = 262'144;
inline constexpr std::size_t maxBody = 524'288;

// The header followed by the body, ready for one send.
inline Bytes encode(ByteView body) {
  Bytes frame;
  frame.reserve(headerLen + body.size());
  appendBigEndian(frame, static_cast<std::uint32_t>(body.size()));
  append(frame, body);
  return frame;
}

// The body length a header announces, or nothing when it is 0 or over `limit`.
inline std::optional<std::size_t> bodyLength(const std::array<std::uint8_t, headerLen>& header, std::size_t limit) {
  std::size_t length = readUInt32BE(header, 0);
  if (length == 0 || length > limit) return std::nullopt;
  return length;
}

}  // namespace ControlFrame
}  // namespace varnox
