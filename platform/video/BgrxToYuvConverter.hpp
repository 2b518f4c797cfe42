#pragma once

#include <cstdint>
#include <span>
#include <vector>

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

// An image of part of the screen and where it goes in a picture; x and y
// are even, so that no 2x2 chroma block is split between two parts.
struct PlacedImage {
  BgrxImage image;
  int x = 0;
  int y = 0;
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
  // Converts each image into its place in the picture, cut at the
  // picture's edges, and leaves the rest of the picture as it was: what a
  // picture kept from one capture to the next needs of the parts of the
  // screen that changed. All parts are one job for the threads.
  void convertParts(std::span<const PlacedImage> parts, VideoPicture& picture);

 private:
  struct Band {
    std::size_t part;
    int firstRow;  // of the part's image, even
    int lastRow;
  };

  BandWorkers workers_;
  std::vector<Band> bands_;  // reused from one job to the next
};

}  // namespace varnox::platform
