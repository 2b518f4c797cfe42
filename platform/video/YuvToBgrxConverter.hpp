#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/video/BandWorkers.hpp"
#include "platform/video/DecodedPicture.hpp"
#include "platform/video/VideoPicture.hpp"

namespace varnox::platform {

// A planar 8-bit YCbCr picture to read from, 4:2:0 or 4:4:4, with the range
// its samples are in.
struct YuvImage {
  PictureFormat format = PictureFormat::i420;
  bool fullRange = false;
  int width = 0;
  int height = 0;
  std::array<const std::uint8_t*, 3> planes{};
  std::array<int, 3> strides{};
};

YuvImage yuvImageOf(const DecodedPicture& picture, bool fullRange);

// Pixels of 32 bits to write to: blue, green, red and a last byte that is
// always 255, the order of an X server's 24-bit images on little-endian
// machines (and of an opaque Qt RGB32 image).
struct BgrxTarget {
  std::uint8_t* pixels = nullptr;
  int stride = 0;  // bytes from one row to the next
  int width = 0;
  int height = 0;
};

// An area of a picture, in its pixels.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect&) const = default;
};

// BT.709 YCbCr, limited or full range, to RGB, the matrix the viewer's GPU
// shader applies, rounded to the nearest value and held to 0 ... 255. 4:2:0
// chroma is read between the four samples around each pixel's centre, as
// the shader's linear filter reads it with one sample for every two pixels
// (weights 9/16, 3/16, 3/16 and 1/16; the picture's edges held), so that
// both show the same colours. The work is split into bands of rows across
// the worker threads.
class YuvToBgrxConverter {
 public:
  // The vector code used; all give the same bytes. The best one the
  // processor has, unless a test compares them.
  enum class Kernel { best, scalar, sse2, avx2 };
  static bool supported(Kernel kernel);

  explicit YuvToBgrxConverter(unsigned threads, Kernel kernel = Kernel::best);

  unsigned threads() const { return workers_.threads(); }
  // Converts each area of the picture into the target, where pixel (x, y)
  // of the picture lands on pixel (x + offsetX, y + offsetY). Areas are cut
  // to what lies inside both; the areas should not overlap.
  void convert(const YuvImage& picture, std::span<const PixelRect> areas, const BgrxTarget& target, int offsetX,
               int offsetY);

 private:
  BandWorkers workers_;
  Kernel kernel_;
};

}  // namespace varnox::platform
