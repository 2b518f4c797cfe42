#pragma once

#include <cstdint>

#include "core/model/VideoCodec.hpp"
#include "platform/base/Bytes.hpp"

namespace varnox {

// One encoded video frame from the host's encoder, ready to be cut into
// video fragments. The viewer's reassembled frame carries the same fields
// apart from the encode time.
struct EncodedFrame {
  std::uint32_t frameId = 0;               // 1 for the first frame, then one more each; wraps
  VideoCodec codec = VideoCodec::hevc420;  // what was produced: hevc420 or h264420
  bool isKeyframe = false;
  bool fullRangeBT709 = false;  // pictures are limited range
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint64_t ptsUs = 0;
  double encodeMs = 0;  // from handing the picture over until its frame came out
  Bytes annexBData;     // every unit behind 00 00 00 01, parameter sets ahead of a key frame
};

}  // namespace varnox
