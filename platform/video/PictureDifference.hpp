#pragma once

#include <cstdint>
#include <vector>

#include "platform/video/YuvToBgrxConverter.hpp"

namespace varnox::platform {

// Where a picture differs from the one before it, in tiles of 64 x 16
// pixels: a screen on which little moves needs only those redrawn. Rows
// that are equal as a whole are passed over at the speed of a memory
// compare. Keeps its scratch space between calls.
class PictureDifference {
 public:
  static constexpr int tileWidth = 64;
  static constexpr int tileHeight = 16;

  // The areas of `after` that differ from `before`, of the same format and
  // size, into `areas` (emptied first): the runs of changed tiles of each
  // row of tiles, left to right, top to bottom, cut to the picture.
  void find(const YuvImage& before, const YuvImage& after, std::vector<PixelRect>& areas);

 private:
  std::vector<std::uint8_t> changed_;
};

}  // namespace varnox::platform
