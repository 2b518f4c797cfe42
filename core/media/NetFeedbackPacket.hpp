#pragma once

#include <cstdint>
#include <optional>

#include "platform/base/Bytes.hpp"

namespace varnox {

// The viewer's receive report, sent every half second; the host's adaptive
// bitrate reads it. 20 bytes on the wire: the fields in this order, big-endian,
// then three zero bytes.
struct NetFeedbackPacket {
  static constexpr std::uint8_t flagWantsKeyframe = 0x01;
  static constexpr std::uint8_t flagAutoBitrateOff = 0x02;

  std::uint16_t rttMsX10 = 0;
  std::uint16_t minRttMsX10 = 0;
  std::uint16_t lossPermille = 0;
  std::uint16_t fecRecovered = 0;
  std::uint16_t droppedFrames = 0;
  std::uint16_t decodeFpsX10 = 0;
  std::uint32_t rxKbps = 0;
  std::uint8_t flags = 0;

  Bytes encode() const;
  // None for fewer than 20 bytes; bytes 17 to 19 and anything after the twentieth are ignored.
  static std::optional<NetFeedbackPacket> decode(ByteView bytes);

  bool operator==(const NetFeedbackPacket&) const = default;
};

}  // namespace varnox
