#pragma once

#include <cstdint>

#include "core/media/VideoPacketHeaders.hpp"
#include "core/model/VideoCodec.hpp"
#include "platform/base/Bytes.hpp"

namespace varnox {

// One complete encoded frame; the metadata is the first packet's of the frame.
struct ReassembledVideoFrame {
  ReassembledVideoFrame(const VideoFrameHeader& header, Bytes bytes)
      : frameId(header.frameId),
        codec(header.codec),
        isKeyframe(header.isKeyframe),
        fullRangeBT709(header.fullRangeBT709),
        width(header.width),
        height(header.height),
        ptsUs(header.ptsUs),
        data(std::move(bytes)) {}

  std::uint32_t frameId;
  VideoCodec codec;
  bool isKeyframe;
  bool fullRangeBT709;
  int width;
  int height;
  std::uint64_t ptsUs;
  Bytes data;  // the fragments joined in index order

  bool operator==(const ReassembledVideoFrame&) const = default;
};

}  // namespace varnox
