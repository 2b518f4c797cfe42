/*
 * Builds the video packets that the reassembler tests feed in. frameHeader and frameBytes give
 * repeatable metadata and content for a frame number, and packetise runs them through
 * VideoFragmentWriter to get fragments and parity. fragmentPayload and parityPayload take the
 * header fields directly instead, so a test can state counts, ranges and lengths that the writer
 * would not choose.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "core/crypto/VarnoxCrypto.hpp"
#include "core/media/VideoFragmentWriter.hpp"
#include "core/media/VideoPacketHeaders.hpp"
#include "platform/base/Bytes.hpp"
#include "tests/support/ManualClock.hpp"

namespace varnox::test {

inline VideoFrameHeader frameHeader(std::uint32_t frameId, bool keyframe = false, std::uint16_t width = 1920,
                                    std::uint16_t height = 1080) {
  // Timestamps rise by 16667 µs a frame, about 60 frames a second: frame 3 gets 1000000 + 50001 =
  // 1050001. The ull suffix keeps the product in 64 bits for large frame numbers.
  return VideoFrameHeader{.frameId = frameId,
                          .codec = VideoCodec::hevc420,
                          .isKeyframe = keyframe,
                          .fullRangeBT709 = false,
                          .width = width,
                          .height = height,
                          .ptsUs = 1'000'000ull + frameId * 16'667ull};
}

// Bytes that differ from frame to frame and from offset to offset.
inline Bytes frameBytes(std::uint32_t frameId, std::size_t size) {
  Bytes out(size);
  // The + 1 matters for frame 0: a zero state stays zero through the shifts and XORs below, and
  // the frame would be all zero bytes.
  std::uint32_t x = frameId * 2654435761u + 1;
  for (std::uint8_t& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

inline Bytes fragmentPayload(const VideoFrameHeader& frame, std::uint16_t index, std::uint16_t count, ByteView data) {
  Bytes out(VarnoxCrypto::videoFragHeaderLen);
  writeVideoFragmentHeader(out, frame, index, count);
  append(out, data);
  return out;
}

inline Bytes parityPayload(const VideoFrameHeader& frame, std::uint16_t start, std::uint16_t length,
                           std::uint16_t count, std::uint16_t lengthXor, ByteView parity) {
  Bytes out(VarnoxCrypto::videoFecHeaderLen);
  writeVideoParityHeader(out, frame, start, length, count, lengthXor);
  append(out, parity);
  return out;
}

// One frame cut by the real writer.
struct PacketisedFrame {
  VideoFrameHeader header;
  Bytes bytes;
  std::vector<Bytes> fragments;
  std::vector<Bytes> parity;  // parity[g] covers fragments g * groupSize onwards
  std::size_t groupSize = 0;
};

inline PacketisedFrame packetise(const VideoFrameHeader& header, Bytes bytes, std::size_t groupSize,
                                 std::size_t fragmentBytes) {
  // The content is moved into the result first, so the writer must read out.bytes and not the
  // emptied parameter. If no writer can be made, the result has no fragments, which callers can
  // check.
  PacketisedFrame out{header, std::move(bytes), {}, {}, groupSize};
  std::optional<VideoFragmentWriter> writer = VideoFragmentWriter::make(header, out.bytes, groupSize, fragmentBytes);
  if (!writer) return out;
  for (std::size_t i = 0; i < writer->fragmentCount(); ++i) out.fragments.push_back(writer->fragment(i));
  for (std::size_t g = 0; g < writer->parityCount(); ++g) out.parity.push_back(writer->parity(g));
  return out;
}

}  // namespace varnox::test
