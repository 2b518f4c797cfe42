/*
 * Checks the conversion of BGRX images to planar 4:2:0 and 4:4:4 pictures against two references:
 * swscale and the BT.709 equations. Flat colours must hit a table of exact values at the first and
 * last sample of each plane, while noise may differ from a reference by one code value. The last
 * test covers pictures larger and smaller than the image. Images are generated in memory,
 * converted through a view, and compared plane by plane.
 */
#include <gtest/gtest.h>

#include "platform/video/BgrxToYuvConverter.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace varnox::platform {
namespace {

struct Image {
  int width, height;
  std::vector<std::uint8_t> bgrx;
  // Rows are packed without padding, so the stride is four bytes times the width. The view points
  // into bgrx, so the Image must outlive its use.
  BgrxImage view() const { return {bgrx.data(), width * 4, width, height}; }
};

Image flat(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Image image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (std::size_t i = 0; i < image.bgrx.size(); i += 4) {
    image.bgrx[i] = b;
    image.bgrx[i + 1] = g;
    image.bgrx[i + 2] = r;
    image.bgrx[i + 3] = 0xA5;  // the unused byte must not matter
  }
  return image;
}

Image noise(int width, int height, unsigned seed) {
  Image image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  // The same size and seed give the same bytes on each call, which the cropping test relies on.
  // The unused fourth byte gets noise too.
  std::mt19937 random(seed);
  for (auto& byte : image.bgrx) byte = static_cast<std::uint8_t>(random());
  return image;
}

// The same conversion by swscale, set to BT.709, full-range RGB in and
// limited-range YCbCr out, with accurate rounding.
std::unique_ptr<VideoPicture> swscale(const Image& image, PictureFormat format) {
  auto result = std::make_unique<VideoPicture>(format, image.width, image.height);
  VideoPicture& out = *result;
  AVPixelFormat target = format == PictureFormat::i420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV444P;
  SwsContext* context = sws_getContext(image.width, image.height, AV_PIX_FMT_BGR0, image.width, image.height, target,
                                       SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
  EXPECT_NE(context, nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // The 1 marks the source as full range and the 0 after the second table marks the output as
  // limited range. Brightness stays at 0, and 1 << 16 is a factor of 1.0 in 16.16 fixed point for
  // contrast and saturation.
  sws_setColorspaceDetails(context, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  const std::uint8_t* source[4] = {image.bgrx.data(), nullptr, nullptr, nullptr};
  int sourceStride[4] = {image.width * 4, 0, 0, 0};
  std::uint8_t* planes[4] = {out.plane(0), out.plane(1), out.plane(2), nullptr};
  int strides[4] = {out.stride(0), out.stride(1), out.stride(2), 0};
  sws_scale(context, source, sourceStride, 0, image.height, planes, strides);
  sws_freeContext(context);
  return result;
}

int valueAt(const VideoPicture& picture, int plane, int x, int y) {
  // Rows are stepped by the stride, which may be wider than the plane.
  return picture.plane(plane)[y * picture.stride(plane) + x];
}

// The largest difference between two pictures over planes [first, end).
int largestDifference(const VideoPicture& a, const VideoPicture& b, int first = 0, int end = 3) {
  int worst = 0;
  // The bounds come from a alone, so b must be at least as large in each plane compared.
  for (int plane = first; plane < end; ++plane)
    for (int y = 0; y < a.planeHeight(plane); ++y)
      for (int x = 0; x < a.planeWidth(plane); ++x)
        worst = std::max(worst, std::abs(valueAt(a, plane, x, y) - valueAt(b, plane, x, y)));
  return worst;
}

// Red shows how a row comes about: y = 16 + 219 * 0.2126 = 62.6, so 63; cb = 128 - 224 * 0.2126 /
// 1.8556 = 102.3, so 102; cr = 128 + 224 * 0.7874 / 1.5748 = 240.
struct Colour {
  std::uint8_t r, g, b;
  int y, cb, cr;  // BT.709 limited range, rounded
};

// Expected values from the BT.709 equations, rounded.
const Colour colours[] = {
    {0, 0, 0, 16, 128, 128},     {255, 255, 255, 235, 128, 128}, {255, 0, 0, 63, 102, 240},
    {0, 255, 0, 173, 42, 26},    {0, 0, 255, 32, 240, 118},      {128, 128, 128, 126, 128, 128},
    {255, 255, 0, 219, 16, 138}, {0, 255, 255, 188, 154, 16},    {255, 0, 255, 78, 214, 230},
    {12, 200, 77, 146, 93, 50},
};

TEST(BgrxToYuvConverterTest, FlatColoursMatchTheEquationsAndSwscaleAtEverySize) {
  // Odd sizes leave the last chroma column or row with less than a full 2x2 block. The widths 17,
  // 33 and 1921 are one more than a multiple of 16, which leaves a single pixel at the end of a
  // row.
  const std::pair<int, int> sizes[] = {{1, 1}, {2, 2}, {3, 5}, {17, 3}, {33, 9}, {64, 48}, {1921, 3}};
  // One converter serves all sizes and both formats, so nothing kept from one call may spoil the
  // next.
  BgrxToYuvConverter converter(3);
  for (PictureFormat format : {PictureFormat::i420, PictureFormat::i444}) {
    for (const Colour& colour : colours) {
      for (auto [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " colour " + std::to_string(colour.r) +
                     "," + std::to_string(colour.g) + "," + std::to_string(colour.b) +
                     (format == PictureFormat::i420 ? " 4:2:0" : " 4:4:4"));
        Image image = flat(width, height, colour.r, colour.g, colour.b);
        VideoPicture ours(format, width, height);
        converter.convert(image.view(), ours);
        EXPECT_LE(largestDifference(ours, *swscale(image, format)), 1);
        for (int plane = 0; plane < 3; ++plane) {
          int expected = plane == 0 ? colour.y : plane == 1 ? colour.cb : colour.cr;
          // The last sample lies in the odd tail of its row and in the last row, the first one at
          // the very start; both must match exactly, without the tolerance given to swscale.
          EXPECT_EQ(valueAt(ours, plane, ours.planeWidth(plane) - 1, ours.planeHeight(plane) - 1), expected);
          EXPECT_EQ(valueAt(ours, plane, 0, 0), expected);
        }
      }
    }
  }
}

// 4:2:0 chroma from the BT.709 equations in floating point, over the mean
// of each 2x2 block (the pixels there are of a last odd column or row).
int largestChromaError(const Image& image, const VideoPicture& picture) {
  int worst = 0;
  for (int cy = 0; cy < picture.planeHeight(1); ++cy) {
    for (int cx = 0; cx < picture.planeWidth(1); ++cx) {
      double r = 0, g = 0, b = 0;
      int count = 0;
      // The limits cut the block at the image's edge: in a 47 pixel wide image, chroma column 23
      // averages x = 46 alone. count then divides by the pixels really summed.
      for (int y = 2 * cy; y < std::min(2 * cy + 2, image.height); ++y) {
        for (int x = 2 * cx; x < std::min(2 * cx + 2, image.width); ++x) {
          const std::uint8_t* p = &image.bgrx[(static_cast<std::size_t>(y) * image.width + x) * 4];
          b += p[0];
          g += p[1];
          r += p[2];
          ++count;
        }
      }
      r /= count, g /= count, b /= count;
      double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      // 1.8556 is 2 * (1 - 0.0722), which brings b - luma into -0.5 to 0.5 of full scale, and 224
      // / 255 scales that to the limited range, so cb stays within 16 to 240. The same holds for
      // cr with 1.5748 = 2 * (1 - 0.2126).
      int cb = static_cast<int>(std::lround(128 + 224.0 / 255 * (b - luma) / 1.8556));
      int cr = static_cast<int>(std::lround(128 + 224.0 / 255 * (r - luma) / 1.5748));
      worst = std::max({worst, std::abs(valueAt(picture, 1, cx, cy) - cb), std::abs(valueAt(picture, 2, cx, cy) - cr)});
    }
  }
  return worst;
}

TEST(BgrxToYuvConverterTest, DetailedPicturesStayWithinOneCodeValue) {
  // Noise exercises every lane of the vector code and the odd tails. swscale
  // sites 4:2:0 chroma its own way, so only its luma and its 4:4:4 chroma are
  // a reference for detail; 4:2:0 chroma is checked against the equations.
  const std::pair<int, int> sizes[] = {{16, 2}, {47, 31}, {640, 360}, {1279, 719}};
  // Both thread counts get the same images, as the seed depends on the size alone.
  for (unsigned threads : {1u, 4u}) {
    BgrxToYuvConverter converter(threads);
    for (auto [width, height] : sizes) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " threads " + std::to_string(threads));
      Image image = noise(width, height, static_cast<unsigned>(width * 31 + height));
      VideoPicture full(PictureFormat::i444, width, height);
      converter.convert(image.view(), full);
      EXPECT_LE(largestDifference(full, *swscale(image, PictureFormat::i444)), 1);
      VideoPicture sub(PictureFormat::i420, width, height);
      converter.convert(image.view(), sub);
      // Planes 0 up to but not including 1: luma only.
      EXPECT_LE(largestDifference(sub, *swscale(image, PictureFormat::i420), 0, 1), 1);
      EXPECT_LE(largestChromaError(image, sub), 1);
    }
  }
}

TEST(BgrxToYuvConverterTest, APictureLargerThanTheImageIsBlackOutsideIt) {
  BgrxToYuvConverter converter(2);
  Image image = flat(30, 20, 255, 255, 255);
  VideoPicture picture(PictureFormat::i420, 40, 24);
  converter.convert(image.view(), picture);
  // Pixel (29, 19) is the last one of the 30 x 20 image and must still be white, 235; the next
  // column and the next row must be black, 16.
  EXPECT_EQ(valueAt(picture, 0, 29, 19), 235);
  EXPECT_EQ(valueAt(picture, 0, 30, 0), 16);
  EXPECT_EQ(valueAt(picture, 0, 0, 20), 16);
  // Chroma sample (14, 9) covers pixels 28-29 by 18-19, the last block inside the image, and (19,
  // 11) is the far corner of the 20 x 12 chroma plane. White and black both have chroma 128.
  EXPECT_EQ(valueAt(picture, 1, 14, 9), 128);
  EXPECT_EQ(valueAt(picture, 1, 19, 11), 128);

  // And a smaller picture shows the image's top-left part.
  VideoPicture small(PictureFormat::i420, 16, 8);
  // The temporary image lives until the end of this statement, so its view holds for the whole
  // call.
  converter.convert(noise(30, 20, 7).view(), small);
  Image cut = noise(30, 20, 7);
  Image topLeft{16, 8, {}};
  // A source row is 30 * 4 = 120 bytes, of which the first 16 * 4 = 64 are kept.
  for (int y = 0; y < 8; ++y)
    topLeft.bgrx.insert(topLeft.bgrx.end(), cut.bgrx.begin() + y * 120, cut.bgrx.begin() + y * 120 + 64);
  VideoPicture expected(PictureFormat::i420, 16, 8);
  converter.convert(topLeft.view(), expected);
  // Cropping by the converter must equal converting an image cropped beforehand, to the last bit.
  EXPECT_EQ(largestDifference(small, expected), 0);
}

}  // namespace
}  // namespace varnox::platform
