#pragma once

#include <cstdint>
#include <optional>

#include "core/crypto/VarnoxCrypto.hpp"
#include "core/media/VideoPacketHeaders.hpp"
#include "platform/base/Bytes.hpp"

namespace varnox {

// Cuts one encoded frame into fragment payloads and builds the XOR parity
// payloads of its groups, in the layouts the viewer's reassembler reads.
// Fragments and parity are written one at a time into the caller's buffer,
// so a sender can pace and seal each as it goes; parity is computed from the
// frame itself, so no fragment copies are kept. Holds a view of the frame:
// the frame's bytes must outlive the writer.
class VideoFragmentWriter {
 public:
  static constexpr std::size_t maxFragmentBytes = 1140;
  static constexpr std::size_t maxFrameBytes = maxVideoFragments * maxFragmentBytes;
  // Large enough for any fragment or parity payload this writer makes.
  static constexpr std::size_t maxPayloadBytes = VarnoxCrypto::videoFecHeaderLen + maxFragmentBytes;

  // None when the frame needs more than 2048 fragments. Parity groups of
  // parityGroupSize consecutive fragments are made when that size is 2 or
  // more and the frame has 2 fragments or more; a lone fragment left at the
  // end gets no parity. fragmentBytes (1 to 1,140) is the longest fragment.
  static std::optional<VideoFragmentWriter> make(const VideoFrameHeader& frame, ByteView bytes,
                                                 std::size_t parityGroupSize,
                                                 std::size_t fragmentBytes = maxFragmentBytes);

  const VideoFrameHeader& frame() const { return frame_; }
  std::size_t fragmentCount() const { return fragmentCount_; }
  std::size_t parityCount() const { return parityCount_; }

  // Write fragment i, or the parity packet of group i, into out (at least
  // maxPayloadBytes); return the payload's length.
  std::size_t writeFragment(std::size_t index, MutableByteView out) const;
  std::size_t writeParity(std::size_t group, MutableByteView out) const;

  Bytes fragment(std::size_t index) const;
  Bytes parity(std::size_t group) const;

 private:
  VideoFragmentWriter(const VideoFrameHeader& frame, ByteView bytes, std::size_t groupSize, std::size_t fragmentBytes);

  ByteView fragmentBytes(std::size_t index) const;

  VideoFrameHeader frame_;
  ByteView bytes_;
  std::size_t fragmentBytes_;
  std::size_t fragmentCount_;
  std::size_t groupSize_;
  std::size_t parityCount_;
};

}  // namespace varnox
