#pragma once

#include <cstdint>

#include "platform/video/BandWorkers.hpp"
#include "platform/video/VideoPicture.hpp"

namespace varnox::platform {

// 32-bit pixels as X servers store them on little-endian machines: blue,
// green, red and one unused byte.
struct BgrxImage {
  const std::uint8_t* pixels = nullptr;
  int stride = 0;  // bytes from one row to the next
  int width = 0;
  int height = 0;
};

// Full-range RGB to BT.709 limited-range YCbCr (the matrix the viewer's
// renderer applies), into a 4:2:0 or 4:4:4 picture. 4:2:0 chroma is the mean
// of each 2x2 block; a last odd column or row averages the pixels it has.
// Rows are split into bands across the worker threads.
class BgrxToYuvConverter {
 public:
  explicit BgrxToYuvConverter(unsigned threads);

  unsigned threads() const { return workers_.threads(); }
  // Where the picture is larger than the image the rest of it is black;
  // where it is smaller the image is cut at the right and at the bottom.
  void convert(const BgrxImage& image, VideoPicture& picture);

 private:
  BandWorkers workers_;
};

}  // namespace varnox::platform
