#pragma once

#include <cstdint>
#include <optional>

#include "core/base/ByteReader.hpp"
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

inline constexpr std::size_t fragmentHeaderLen = VarnoxCrypto::videoFragHeaderLen;
inline constexpr std::size_t parityHeaderLen = VarnoxCrypto::videoFecHeaderLen;

// Codec, flags, width, height and time sit at the same offsets from At in both headers.
template <std::size_t At, std::size_t N>
std::optional<VideoFrameHeader> readFrameHeader(const FixedBytes<N>& header) {
  const std::optional<VideoCodec> codec = videoCodecFromWireByte(header.template read<std::uint8_t, At>());
  if (!codec) return std::nullopt;
  const auto flags = header.template read<std::uint8_t, At + 1>();
  return VideoFrameHeader{
      .frameId = header.template read<std::uint32_t, 0>(),
      .codec = *codec,
      .isKeyframe = (flags & videoFlagKeyframe) != 0,
      .fullRangeBT709 = (flags & videoFlagFullRangeBT709) != 0,
      .width = header.template read<std::uint16_t, At + 2>(),
      .height = header.template read<std::uint16_t, At + 4>(),
      .ptsUs = header.template read<std::uint64_t, At + 6>(),
  };
}

inline bool validFragmentCount(std::uint16_t count) { return count >= 1 && count <= maxVideoFragments; }

}  // namespace detail

// None for a payload that is too short, an unknown codec byte, a fragment
// count of 0 or above 2048, or an index or group outside the count. Inline:
// the reassembler reads one for every datagram.
inline std::optional<VideoFragmentPacket> readVideoFragment(ByteView payload) {
  ByteReader reader(payload);
  const std::optional<FixedBytes<detail::fragmentHeaderLen>> header = reader.fixed<detail::fragmentHeaderLen>();
  if (!header) return std::nullopt;
  const auto index = header->read<std::uint16_t, 4>();
  const auto count = header->read<std::uint16_t, 6>();
  const std::optional<VideoFrameHeader> frame = detail::readFrameHeader<8>(*header);
  if (!frame || !detail::validFragmentCount(count) || index >= count) return std::nullopt;
  return VideoFragmentPacket{*frame, index, count, reader.rest()};
}

inline std::optional<VideoParityPacket> readVideoParity(ByteView payload) {
  ByteReader reader(payload);
  const std::optional<FixedBytes<detail::parityHeaderLen>> header = reader.fixed<detail::parityHeaderLen>();
  if (!header || !reader.has(1)) return std::nullopt;
  const auto groupStart = header->read<std::uint16_t, 4>();
  const auto groupLength = header->read<std::uint16_t, 6>();
  const auto count = header->read<std::uint16_t, 8>();
  const std::optional<VideoFrameHeader> frame = detail::readFrameHeader<10>(*header);
  if (!frame || !detail::validFragmentCount(count) || groupLength < 2) return std::nullopt;
  if (std::uint32_t{groupStart} + groupLength > count) return std::nullopt;
  return VideoParityPacket{*frame, groupStart, groupLength, count, header->read<std::uint16_t, 24>(), reader.rest()};
}

// Write the headers into the first 22 or 26 bytes of out.
void writeVideoFragmentHeader(MutableByteView out, const VideoFrameHeader& frame, std::uint16_t index,
                              std::uint16_t count);
void writeVideoParityHeader(MutableByteView out, const VideoFrameHeader& frame, std::uint16_t groupStart,
                            std::uint16_t groupLength, std::uint16_t count, std::uint16_t lengthXor);

// dst[i] ^= src[i] over src.size() bytes; dst must be at least as long.
void xorInto(MutableByteView dst, ByteView src);

}  // namespace varnox
