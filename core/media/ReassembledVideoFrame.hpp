#pragma once

#include <cstdint>

#include "core/model/VideoCodec.hpp"
#include "platform/base/Bytes.hpp"

namespace varnox {

// One complete encoded frame; the metadata is the first packet's of the frame.
struct ReassembledVideoFrame {
  std::uint32_t frameId = 0;
  VideoCodec codec = VideoCodec::hevc420;
  bool isKeyframe = false;
  bool fullRangeBT709 = false;
  int width = 0;
  int height = 0;
  std::uint64_t ptsUs = 0;
  Bytes data;  // the fragments joined in index order

  bool operator==(const ReassembledVideoFrame&) const = default;
};

}  // namespace varnox
