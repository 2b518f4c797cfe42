#pragma once

#include <cstdint>
#include <memory>

#include "platform/video/DecodedPicture.hpp"

namespace varnox {

// One decoded video picture on its way from the decoder to the renderer.
struct DecodedFrame {
  std::shared_ptr<const platform::DecodedPicture> picture;
  // As the encoded frame said; the renderer uses it only when the picture
  // itself names no range.
  bool fullRangeBT709 = false;
  // The size the encoded frame announced, not read from the picture.
  int width = 0;
  int height = 0;
  std::uint64_t ptsUs = 0;
};

}  // namespace varnox
