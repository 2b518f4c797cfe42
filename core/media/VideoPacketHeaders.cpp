/*
 * Lays out the fragment and parity headers and provides the XOR that both builds parity and undoes
 * it. Each write hands on the next offset, so the order and types of the fields decide the layout,
 * which must match the fixed offsets the readers use.
 */
#include "core/media/VideoPacketHeaders.hpp"

#include <cstring>

#include "core/base/ByteOrder.hpp"

namespace varnox {
namespace {

std::uint8_t flagsByte(const VideoFrameHeader& frame) {
  return static_cast<std::uint8_t>((frame.isKeyframe ? videoFlagKeyframe : 0) |
                                   (frame.fullRangeBT709 ? videoFlagFullRangeBT709 : 0));
}

// Writes 1 + 1 + 2 + 2 + 8 = 14 bytes, which brings a fragment header to 8 + 14 = 22 and puts the
// parity header's lengthXor at 10 + 14 = 24.
std::size_t writeFrameHeader(MutableByteView out, std::size_t at, const VideoFrameHeader& frame) {
  at = writeBigEndian(out, at, wireByte(frame.codec));
  at = writeBigEndian(out, at, flagsByte(frame));
  at = writeBigEndian(out, at, frame.width);
  at = writeBigEndian(out, at, frame.height);
  return writeBigEndian(out, at, frame.ptsUs);
}

}  // namespace

void writeVideoFragmentHeader(MutableByteView out, const VideoFrameHeader& frame, std::uint16_t index,
                              std::uint16_t count) {
  std::size_t at = writeBigEndian(out, 0, frame.frameId);
  at = writeBigEndian(out, at, index);
  at = writeBigEndian(out, at, count);
  writeFrameHeader(out, at, frame);
}

void writeVideoParityHeader(MutableByteView out, const VideoFrameHeader& frame, std::uint16_t groupStart,
                            std::uint16_t groupLength, std::uint16_t count, std::uint16_t lengthXor) {
  std::size_t at = writeBigEndian(out, 0, frame.frameId);
  at = writeBigEndian(out, at, groupStart);
  at = writeBigEndian(out, at, groupLength);
  at = writeBigEndian(out, at, count);
  at = writeFrameHeader(out, at, frame);
  writeBigEndian(out, at, lengthXor);
}

void xorInto(MutableByteView dst, ByteView src) {
  VARNOX_CHECK(dst.size() >= src.size());
  std::size_t i = 0;
  // Eight bytes at a time, the rest singly: 20 bytes are two words and four bytes. memcpy lets
  // either view start at any alignment.
  for (; i + 8 <= src.size(); i += 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, dst.data() + i, 8);
    std::memcpy(&b, src.data() + i, 8);
    a ^= b;
    std::memcpy(dst.data() + i, &a, 8);
  }
  for (; i < src.size(); ++i) dst[i] ^= src[i];
}

}  // namespace varnox
