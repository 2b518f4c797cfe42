#pragma once

#include <cstdint>
#include <optional>

#include "core/base/ByteOrder.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "core/model/VideoCodec.hpp"
#include "platform/base/Bytes.hpp"

namespace varnox {

// What every fragment and parity packet of one frame repeats.
struct VideoFrameHeader {
  std::uint32_t frameId = 0;
  VideoCodec codec = VideoCodec::hevc420;
  bool isKeyframe = false;
  bool fullRangeBT709 = false;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint64_t ptsUs = 0;

  bool operator==(const VideoFrameHeader&) const = default;
};

inline constexpr std::size_t maxVideoFragments = 2048;
inline constexpr std::uint8_t videoFlagKeyframe = 0x01;
inline constexpr std::uint8_t videoFlagFullRangeBT709 = 0x02;

// A fragment payload as read: 22-byte header, then the fragment's bytes
// (a view into the payload, valid while the payload is).
struct VideoFragmentPacket {
  VideoFrameHeader frame;
  std::uint16_t index = 0;
  std::uint16_t count = 0;
  ByteView data;
};

// A parity payload as read: 26-byte header, then at least one parity byte.
struct VideoParityPacket {
  VideoFrameHeader frame;
  std::uint16_t groupStart = 0;
  std::uint16_t groupLength = 0;
  std::uint16_t count = 0;
  std::uint16_t lengthXor = 0;
  ByteView parity;
};

namespace detail {

// Codec, flags, width, height and time sit at the same relative offsets in both headers.
inline std::optional<VideoFrameHeader> readFrameHeader(ByteView payload, std::size_t codecAt) {
  std::optional<VideoCodec> codec = videoCodecFromWireByte(payload[codecAt]);
  if (!codec) return std::nullopt;
  const std::uint8_t flags = payload[codecAt + 1];
  return VideoFrameHeader{
      .frameId = readUInt32BE(payload, 0),
      .codec = *codec,
      .isKeyframe = (flags & videoFlagKeyframe) != 0,
      .fullRangeBT709 = (flags & videoFlagFullRangeBT709) != 0,
      .width = readUInt16BE(payload, codecAt + 2),
      .height = readUInt16BE(payload, codecAt + 4),
      .ptsUs = readUInt64BE(payload, codecAt + 6),
  };
}

inline bool validFragmentCount(std::uint16_t count) { return count >= 1 && count <= maxVideoFragments; }

}  // namespace detail

// None for a payload that is too short, an unknown codec byte, a fragment
// count of 0 or above 2048, or an index or group outside the count. Inline:
// the reassembler reads one for every datagram.
inline std::optional<VideoFragmentPacket> readVideoFragment(ByteView payload) {
  if (payload.size() < VarnoxCrypto::videoFragHeaderLen) return std::nullopt;
  const std::uint16_t index = readUInt16BE(payload, 4);
  const std::uint16_t count = readUInt16BE(payload, 6);
  std::optional<VideoFrameHeader> frame = detail::readFrameHeader(payload, 8);
  if (!frame || !detail::validFragmentCount(count) || index >= count) return std::nullopt;
  return VideoFragmentPacket{*frame, index, count, payload.subspan(VarnoxCrypto::videoFragHeaderLen)};
}

inline std::optional<VideoParityPacket> readVideoParity(ByteView payload) {
  if (payload.size() < VarnoxCrypto::videoFecHeaderLen + 1) return std::nullopt;
  const std::uint16_t groupStart = readUInt16BE(payload, 4);
  const std::uint16_t groupLength = readUInt16BE(payload, 6);
  const std::uint16_t count = readUInt16BE(payload, 8);
  std::optional<VideoFrameHeader> frame = detail::readFrameHeader(payload, 10);
  if (!frame || !detail::validFragmentCount(count) || groupLength < 2) return std::nullopt;
  if (std::uint32_t{groupStart} + groupLength > count) return std::nullopt;
  return VideoParityPacket{*frame,
                           groupStart,
                           groupLength,
                           count,
                           readUInt16BE(payload, 24),
                           payload.subspan(VarnoxCrypto::videoFecHeaderLen)};
}

// Write the headers into the first 22 or 26 bytes of out.
void writeVideoFragmentHeader(MutableByteView out, const VideoFrameHeader& frame, std::uint16_t index,
                              std::uint16_t count);
void writeVideoParityHeader(MutableByteView out, const VideoFrameHeader& frame, std::uint16_t groupStart,
                            std::uint16_t groupLength, std::uint16_t count, std::uint16_t lengthXor);

// dst[i] ^= src[i] over src.size() bytes; dst must be at least as long.
void xorInto(MutableByteView dst, ByteView src);

}  // namespace varnox
