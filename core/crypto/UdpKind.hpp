#pragma once

#include <cstdint>
#include <optional>

namespace varnox {

// What a media datagram carries; the raw value is the header's kind byte.
enum class UdpKind : std::uint8_t {
  videoFrag = 1,
  audioOpus = 2,
  fastInput = 3,
  udpBind = 4,
  videoFec = 5,
  cursorPos = 6,
  netFeedback = 7,
};

constexpr std::optional<UdpKind> udpKindFromRaw(std::uint8_t raw) {
  if (raw < 1 || raw > 7) return std::nullopt;
  return static_cast<UdpKind>(raw);
}

constexpr std::uint8_t rawValue(UdpKind kind) { return static_cast<std::uint8_t>(kind); }

}  // namespace varnox
