/*
 * Checks the conversion of planar YUV pictures to 32-bit pixels against a slow double-precision
 * model. Planes holds a source picture and Target the output, prefilled with a marker that shows
 * which pixels were written. For each pixel, referenceAt takes the chroma directly for 4:4:4 or
 * through a bilinear filter for 4:2:0, then applies the matrix. Results may differ from the model
 * by one step per channel, but all kernels and thread counts must agree with each other exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/video/YuvToBgrxConverter.hpp"

namespace varnox::platform {
namespace {

using Kernel = YuvToBgrxConverter::Kernel;

// A picture in planes of its own, each row padded, so that a converter that
// mixes up widths and strides reads the wrong samples.
struct Planes {
  PictureFormat format;
  bool fullRange;
  int width, height;
  std::vector<std::uint8_t> samples[3];
  int strides[3];

  Planes(PictureFormat f, bool full, int w, int h) : format(f), fullRange(full), width(w), height(h) {
    for (int plane = 0; plane < 3; ++plane) {
      // The padding makes stride and width differ in every plane: a 4:2:0 picture 37 wide has
      // chroma rows of 19 samples at a stride of 32.
      strides[plane] = planeWidth(plane) + 13;
      samples[plane].assign(static_cast<std::size_t>(strides[plane]) * planeHeight(plane), 0);
    }
  }
  // Halves are rounded up, so the last column of an odd width still has chroma: 37 gives 19, and 1
  // gives 1.
  int planeWidth(int plane) const { return plane == 0 || format == PictureFormat::i444 ? width : (width + 1) / 2; }
  int planeHeight(int plane) const { return plane == 0 || format == PictureFormat::i444 ? height : (height + 1) / 2; }
  std::uint8_t& at(int plane, int x, int y) {
    return samples[plane][static_cast<std::size_t>(y) * strides[plane] + static_cast<std::size_t>(x)];
  }
  std::uint8_t sample(int plane, int x, int y) const {
    return samples[plane][static_cast<std::size_t>(y) * strides[plane] + static_cast<std::size_t>(x)];
  }
  // The image only points into the sample vectors, so this object must outlive every use of it.
  YuvImage view() const {
    YuvImage image;
    image.format = format;
    image.fullRange = fullRange;
    image.width = width;
    image.height = height;
    for (int plane = 0; plane < 3; ++plane) {
      image.planes[static_cast<std::size_t>(plane)] = samples[plane].data();
      image.strides[static_cast<std::size_t>(plane)] = strides[plane];
    }
    return image;
  }
};

// The fixed seed makes a failure repeatable. The row padding is filled with noise too, so a read
// past the row's end is likely to show up as a wrong colour.
Planes noise(PictureFormat format, bool fullRange, int width, int height, unsigned seed) {
  Planes planes(format, fullRange, width, height);
  std::mt19937 random(seed);
  for (auto& plane : planes.samples)
    for (auto& sample : plane) sample = static_cast<std::uint8_t>(random());
  return planes;
}

struct Target {
  int width, height;
  std::vector<std::uint32_t> pixels;
  // Its top byte is 0x12 while converted pixels carry 0xFF there, so no correct output can be
  // mistaken for it.
  static constexpr std::uint32_t untouched = 0x12345678;

  Target(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, untouched) {}
  // The stride is in bytes, four per pixel. Bytes in the order blue, green, red, filler read as
  // the integers reference() builds on a little-endian machine.
  BgrxTarget view() { return {reinterpret_cast<std::uint8_t*>(pixels.data()), width * 4, width, height}; }
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The matrix as written, in double precision, rounded and held to 0 ... 255.
std::uint32_t reference(double y, double cb, double cr, bool fullRange) {
  // Limited range stretches luma 16 to 235 and chroma 16 to 240 over the full swing: luma 126
  // becomes 110 * 255 / 219, about 128.08. The factors below are those of BT.709.
  double luma = fullRange ? y : (y - 16) * 255.0 / 219.0;
  double u = fullRange ? cb - 128 : (cb - 128) * 255.0 / 224.0;
  double v = fullRange ? cr - 128 : (cr - 128) * 255.0 / 224.0;
  // The clamp has to come before the cast, or a negative value would wrap to a huge unsigned one
  // and spill into the other channels.
  auto byte = [](double value) { return static_cast<std::uint32_t>(std::clamp(std::lround(value), 0L, 255L)); };
  return byte(luma + 1.8556 * u) | byte(luma - 0.187324 * u - 0.468124 * v) << 8 | byte(luma + 1.5748 * v) << 16 |
         0xFF000000u;
}

// The chroma a linear filter reads at the centre of pixel (x, y) of a
// 4:2:0 picture: samples sit at the centres of 2 x 2 blocks.
double filteredChroma(const Planes& planes, int plane, int x, int y) {
  int width = planes.planeWidth(plane);
  int height = planes.planeHeight(plane);
  // Pixel 0 maps to -0.25, which gives x0 = -1 and fx = 0.75; pixel 1 maps to 0.25, so it takes
  // three quarters of sample 0 and one quarter of sample 1.
  double cx = (x + 0.5) / 2 - 0.5;
  double cy = (y + 0.5) / 2 - 0.5;
  // Rounding down matters at the left and top edges: a plain cast would turn -0.25 into 0 and
  // leave a negative weight.
  int x0 = static_cast<int>(std::floor(cx));
  int y0 = static_cast<int>(std::floor(cy));
  double fx = cx - x0;
  double fy = cy - y0;
  auto sample = [&](int sx, int sy) {
    // Neighbours beyond the plane repeat its edge sample, so pixel 0 gets sample 0 unmixed.
    return double(planes.sample(plane, std::clamp(sx, 0, width - 1), std::clamp(sy, 0, height - 1)));
  };
  return (1 - fy) * ((1 - fx) * sample(x0, y0) + fx * sample(x0 + 1, y0)) +
         fy * ((1 - fx) * sample(x0, y0 + 1) + fx * sample(x0 + 1, y0 + 1));
}

std::uint32_t referenceAt(const Planes& planes, int x, int y) {
  if (planes.format == PictureFormat::i444)
    return reference(planes.sample(0, x, y), planes.sample(1, x, y), planes.sample(2, x, y), planes.fullRange);
  return reference(planes.sample(0, x, y), filteredChroma(planes, 1, x, y), filteredChroma(planes, 2, x, y),
                   planes.fullRange);
}

// Compares all four bytes, the filler included, and returns the worst one rather than a sum, so a
// limit of 1 holds for each channel by itself.
int largestChannelDifference(std::uint32_t a, std::uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 32; shift += 8)
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return worst;
}

// Kernels this machine can't run are left out, so what the comparison covers depends on the
// processor.
std::vector<Kernel> supportedKernels() {
  std::vector<Kernel> kernels;
  for (Kernel kernel : {Kernel::scalar, Kernel::sse2, Kernel::avx2})
    if (YuvToBgrxConverter::supported(kernel)) kernels.push_back(kernel);
  return kernels;
}

TEST(YuvToBgrxConverterTest, SampleTriplesOfEitherRangeAreTheMatrixRounded) {
  // Every luma value with every third chroma value of each: 256 x 86 x 86
  // triples, as a 4:4:4 picture of 1376 rows of 1376.
  constexpr int steps = 86;
  // 1376 squared is 256 * 86 * 86, so each triple appears exactly once.
  constexpr int side = 16 * steps;
  for (bool full : {false, true}) {
    Planes planes(PictureFormat::i444, full, side, side);
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        // The index is split like a number with mixed digits: 1000 gives luma 232, then 1000 / 256
        // = 3 gives a blue chroma of 9 and a red chroma of 0. The last step, 85 * 3, reaches 255.
        int triple = y * side + x;
        planes.at(0, x, y) = static_cast<std::uint8_t>(triple % 256);
        planes.at(1, x, y) = static_cast<std::uint8_t>(std::min(255, triple / 256 % steps * 3));
        planes.at(2, x, y) = static_cast<std::uint8_t>(std::min(255, triple / 256 / steps * 3));
      }
    }
    Target target(side, side);
    YuvToBgrxConverter converter(4);
    PixelRect all{0, 0, side, side};
    converter.convert(planes.view(), {&all, 1}, target.view(), 0, 0);
    long off = 0;
    int worst = 0;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        int difference = largestChannelDifference(target.at(x, y), referenceAt(planes, x, y));
        worst = std::max(worst, difference);
        // Counts pixels, not channels: one that is off in three channels adds one.
        off += difference != 0;
      }
    }
    // Single precision parts from the exact value only where it lies a
    // hair from halfway between two bytes.
    EXPECT_LE(worst, 1) << (full ? "full" : "limited");
    EXPECT_LT(off, 100) << (full ? "full" : "limited") << " range: " << off << " of " << side * side
                        << " pixels differ";
  }
}

// Chroma of 128 is neutral in both ranges, so every channel equals the scaled luma. With flat
// planes the chroma filter changes nothing, and both formats must give the same pixel.
TEST(YuvToBgrxConverterTest, BlackWhiteAndGreyOfEachRangeAreExact) {
  struct Case {
    bool full;
    std::uint8_t y, cb, cr;
    std::uint32_t expected;
  };
  for (const Case& c : {Case{false, 16, 128, 128, 0xFF000000u}, Case{false, 235, 128, 128, 0xFFFFFFFFu},
                        Case{false, 126, 128, 128, 0xFF808080u}, Case{true, 0, 128, 128, 0xFF000000u},
                        Case{true, 255, 128, 128, 0xFFFFFFFFu}, Case{true, 128, 128, 128, 0xFF808080u},
                        // Out of the limited range's swing: held, not wrapped.
                        Case{false, 0, 128, 128, 0xFF000000u}, Case{false, 255, 128, 128, 0xFFFFFFFFu}}) {
    for (PictureFormat format : {PictureFormat::i420, PictureFormat::i444}) {
      Planes planes(format, c.full, 20, 2);
      std::fill(planes.samples[0].begin(), planes.samples[0].end(), c.y);
      std::fill(planes.samples[1].begin(), planes.samples[1].end(), c.cb);
      std::fill(planes.samples[2].begin(), planes.samples[2].end(), c.cr);
      Target target(20, 2);
      YuvToBgrxConverter converter(1);
      PixelRect all{0, 0, 20, 2};
      converter.convert(planes.view(), {&all, 1}, target.view(), 0, 0);
      for (std::uint32_t pixel : target.pixels) EXPECT_EQ(pixel, c.expected) << int(c.y) << " full " << c.full;
    }
  }
}

TEST(YuvToBgrxConverterTest, OddSizesAndOddAreasReadTheChromaAroundEachPixelWithEveryKernel) {
  struct Case {
    PictureFormat format;
    int width, height;
    PixelRect area;
  };
  // Areas starting at odd positions begin in the middle of a 2 x 2 chroma block, and the 1 x 1
  // picture has no neighbour to filter with, so every read falls on the edge.
  const std::vector<Case> cases = {
      {PictureFormat::i420, 1, 1, {0, 0, 1, 1}},      {PictureFormat::i420, 37, 23, {0, 0, 37, 23}},
      {PictureFormat::i420, 37, 23, {3, 5, 29, 17}},  {PictureFormat::i420, 67, 9, {1, 1, 66, 8}},
      {PictureFormat::i444, 37, 23, {0, 0, 37, 23}},  {PictureFormat::i444, 33, 3, {5, 1, 27, 1}},
      {PictureFormat::i420, 130, 66, {9, 7, 100, 50}}};
  unsigned seed = 1;
  for (const Case& c : cases) {
    for (bool full : {false, true}) {
      Planes planes = noise(c.format, full, c.width, c.height, seed++);
      // Starts empty for each picture; the first kernel and thread count fill it, and later runs
      // are compared with that.
      std::vector<std::uint32_t> first;
      for (Kernel kernel : supportedKernels()) {
        for (unsigned threads : {1u, 3u}) {
          Target target(c.width, c.height);
          YuvToBgrxConverter converter(threads, kernel);
          converter.convert(planes.view(), {&c.area, 1}, target.view(), 0, 0);
          for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
              bool inside =
                  x >= c.area.x && x < c.area.x + c.area.width && y >= c.area.y && y < c.area.y + c.area.height;
              if (!inside) {
                ASSERT_EQ(target.at(x, y), Target::untouched) << "outside the area at " << x << ", " << y;
              } else {
                // One step of rounding is allowed against the model, but none between the runs
                // compared below.
                ASSERT_LE(largestChannelDifference(target.at(x, y), referenceAt(planes, x, y)), 1)
                    << c.width << "x" << c.height << " at " << x << ", " << y;
              }
            }
          }
          // Every kernel and every split into bands gives the same bytes.
          if (first.empty()) {
            first = target.pixels;
          } else {
            ASSERT_EQ(target.pixels, first) << "kernel " << static_cast<int>(kernel) << ", " << threads << " threads";
          }
        }
      }
    }
  }
}

TEST(YuvToBgrxConverterTest, AreasLandAtTheOffsetAndAreCutToTheTarget) {
  Planes planes = noise(PictureFormat::i420, false, 64, 48, 7);
  Target target(50, 40);
  YuvToBgrxConverter converter(2);
  // Picture (0, 0) lands on target (-10, 4): the first ten columns fall
  // off the left, the rows from 36 on off the bottom.
  const std::vector<PixelRect> areas = {{0, 0, 30, 10}, {40, 20, 24, 28}, {100, 0, 5, 5}};
  converter.convert(planes.view(), areas, target.view(), -10, 4);
  for (int ty = 0; ty < target.height; ++ty) {
    for (int tx = 0; tx < target.width; ++tx) {
      // Turns the offset around to find the picture pixel behind a target pixel. Since x starts at
      // 10, the first area needs no check on its left side; it shows in target columns 0 to 19 and
      // rows 4 to 13.
      int x = tx + 10;
      int y = ty - 4;
      bool inFirst = x < 30 && y >= 0 && y < 10;
      bool inSecond = x >= 40 && x < 64 && y >= 20 && y < 48;
      if (inFirst || inSecond) {
        ASSERT_LE(largestChannelDifference(target.at(tx, ty), referenceAt(planes, x, y)), 1) << tx << ", " << ty;
      } else {
        ASSERT_EQ(target.at(tx, ty), Target::untouched) << tx << ", " << ty;
      }
    }
  }
}

}  // namespace
}  // namespace varnox::platform
