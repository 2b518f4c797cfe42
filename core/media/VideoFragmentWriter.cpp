/*
 * Cuts a frame into payloads by arithmetic alone: make checks the limits, the constructor fixes
 * the counts, and each write then derives its slice of the frame from an index. The writes change
 * nothing in the writer, so fragments and parity can be made in any order and made again.
 */
#include "core/media/VideoFragmentWriter.hpp"

#include <algorithm>
#include <cstring>

#include "platform/base/Check.hpp"

namespace varnox {
namespace {

constexpr std::size_t fragmentHeaderLen = VarnoxCrypto::videoFragHeaderLen;
constexpr std::size_t parityHeaderLen = VarnoxCrypto::videoFecHeaderLen;

}  // namespace

std::optional<VideoFragmentWriter> VideoFragmentWriter::make(const VideoFrameHeader& frame, ByteView bytes,
                                                             std::size_t parityGroupSize, std::size_t fragmentBytes) {
  VARNOX_CHECK(fragmentBytes >= 1 && fragmentBytes <= maxFragmentBytes);
  if (bytes.size() > maxVideoFragments * fragmentBytes) return std::nullopt;
  return VideoFragmentWriter(frame, bytes, parityGroupSize, fragmentBytes);
}

// groupSize_ reads fragmentCount_ and parityCount_ reads both, so the members must stay declared
// in this order. 2,500 bytes at 1,140 make 3639 / 1140 = 3 fragments; groups of 2 then give 3 / 2
// = 1 parity, as the third fragment stands alone. An empty frame still gets one fragment.
VideoFragmentWriter::VideoFragmentWriter(const VideoFrameHeader& frame, ByteView bytes, std::size_t groupSize,
                                         std::size_t fragmentBytes)
    : frame_(frame),
      bytes_(bytes),
      fragmentBytes_(fragmentBytes),
      fragmentCount_(bytes.empty() ? 1 : (bytes.size() + fragmentBytes - 1) / fragmentBytes),
      groupSize_(groupSize >= 2 && fragmentCount_ >= 2 ? groupSize : 0),
      // Every group but the last is full; the last gets parity unless it is a lone fragment.
      parityCount_(groupSize_ == 0 ? 0 : fragmentCount_ / groupSize_ + (fragmentCount_ % groupSize_ >= 2 ? 1 : 0)) {}

// Both clamps serve the end of the frame: the last slice is cut short, and an empty frame yields
// an empty slice.
ByteView VideoFragmentWriter::fragmentBytes(std::size_t index) const {
  const std::size_t start = std::min(index * fragmentBytes_, bytes_.size());
  return bytes_.subspan(start, std::min(fragmentBytes_, bytes_.size() - start));
}

std::size_t VideoFragmentWriter::writeFragment(std::size_t index, MutableByteView out) const {
  VARNOX_CHECK(index < fragmentCount_);
  ByteView data = fragmentBytes(index);
  VARNOX_CHECK(out.size() >= fragmentHeaderLen + data.size());
  writeVideoFragmentHeader(out, frame_, static_cast<std::uint16_t>(index), static_cast<std::uint16_t>(fragmentCount_));
  if (!data.empty()) std::memcpy(out.data() + fragmentHeaderLen, data.data(), data.size());
  return fragmentHeaderLen + data.size();
}

std::size_t VideoFragmentWriter::writeParity(std::size_t group, MutableByteView out) const {
  VARNOX_CHECK(group < parityCount_);
  const std::size_t start = group * groupSize_;
  const std::size_t length = std::min(groupSize_, fragmentCount_ - start);
  std::size_t longest = 0;
  std::uint16_t lengthXor = 0;
  for (std::size_t i = start; i < start + length; ++i) {
    longest = std::max(longest, fragmentBytes(i).size());
    // Lengths 1,140, 1,140 and 220 XOR to 220, so a receiver missing the last fragment gets its
    // true length back, which the parity bytes alone cannot tell.
    lengthXor ^= static_cast<std::uint16_t>(fragmentBytes(i).size());
  }
  // Only the last fragment is short, so every group holds a full one: the parity is never empty.
  const std::size_t parityLength = longest;
  VARNOX_CHECK(out.size() >= parityHeaderLen + parityLength);
  writeVideoParityHeader(out, frame_, static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(length),
                         static_cast<std::uint16_t>(fragmentCount_), lengthXor);
  MutableByteView parity = out.subspan(parityHeaderLen, parityLength);
  // The XOR accumulates in out, so whatever the caller's buffer held must be cleared first; a
  // shorter fragment then counts as padded with zeros.
  std::memset(parity.data(), 0, parity.size());
  for (std::size_t i = start; i < start + length; ++i) xorInto(parity, fragmentBytes(i));
  return parityHeaderLen + parityLength;
}

Bytes VideoFragmentWriter::fragment(std::size_t index) const {
  // Sized for the largest payload because the length is known only after the write, then trimmed
  // to it.
  Bytes out(maxPayloadBytes);
  out.resize(writeFragment(index, out));
  return out;
}

Bytes VideoFragmentWriter::parity(std::size_t group) const {
  Bytes out(maxPayloadBytes);
  out.resize(writeParity(group, out));
  return out;
}

}  // namespace varnox
