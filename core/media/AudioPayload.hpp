#pragma once

#include <cstdint>
#include <optional>

#include "platform/base/Bytes.hpp"

namespace varnox {

// An audio datagram's payload: a 16-byte header (sequence number, time stamp,
// sample rate, channel count, frame duration) and one Opus packet.
namespace AudioPayload {

inline constexpr std::uint16_t sampleRate = 48000;
inline constexpr std::uint8_t channelCount = 2;
inline constexpr std::uint8_t frameDurationMs = 20;

// sequence is the session's count of audio packets, 1 for the first.
Bytes write(std::uint32_t sequence, std::uint64_t ptsUs, ByteView opus);

struct Received {
  std::uint64_t ptsUs = 0;
  ByteView opus;  // a view into the payload
};

// None unless the header and at least one Opus byte are there. The viewer
// needs only the time stamp and the packet; the other fields are not checked.
std::optional<Received> read(ByteView payload);

}  // namespace AudioPayload
}  // namespace varnox
