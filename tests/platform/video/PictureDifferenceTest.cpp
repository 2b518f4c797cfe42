#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/video/PictureDifference.hpp"

namespace varnox::platform {
namespace {

// A grey picture in planes of its own, each row padded.
struct Planes {
  PictureFormat format;
  int width, height;
  std::vector<std::uint8_t> samples[3];
  int strides[3];

  Planes(PictureFormat f, int w, int h) : format(f), width(w), height(h) {
    for (int plane = 0; plane < 3; ++plane) {
      strides[plane] = planeWidth(plane) + 5;
      samples[plane].assign(static_cast<std::size_t>(strides[plane]) * planeHeight(plane), 128);
    }
  }
  int planeWidth(int plane) const { return plane == 0 || format == PictureFormat::i444 ? width : (width + 1) / 2; }
  int planeHeight(int plane) const { return plane == 0 || format == PictureFormat::i444 ? height : (height + 1) / 2; }
  void change(int plane, int x, int y) { samples[plane][static_cast<std::size_t>(y) * strides[plane] + x] ^= 1; }
  YuvImage view() const {
    YuvImage image;
    image.format = format;
    image.width = width;
    image.height = height;
    for (int plane = 0; plane < 3; ++plane) {
      image.planes[static_cast<std::size_t>(plane)] = samples[plane].data();
      image.strides[static_cast<std::size_t>(plane)] = strides[plane];
    }
    return image;
  }
};

TEST(PictureDifferenceTest, ChangedSamplesOfAnyPlaneMarkTheirTilesInRunsCutToThePicture) {
  struct Change {
    int plane, x, y;
  };
  struct Case {
    PictureFormat format;
    std::vector<Change> changes;
    std::vector<PixelRect> expected;
  };
  // 200 x 40: tiles of 64 x 16, the last column of tiles 8 wide and the last row 8 high.
  const std::vector<Case> cases = {
      {PictureFormat::i420, {}, {}},
      {PictureFormat::i420, {{0, 0, 0}}, {{0, 0, 64, 16}}},
      // Neighbouring tiles make one run; the cut tiles at the edges stay cut.
      {PictureFormat::i420, {{0, 63, 5}, {0, 64, 5}, {0, 199, 39}}, {{0, 0, 128, 16}, {192, 32, 8, 8}}},
      // Chroma alone: sample (40, 10) of a 4:2:0 chroma plane covers pixel (80, 20).
      {PictureFormat::i420, {{2, 40, 10}}, {{64, 16, 64, 16}}},
      {PictureFormat::i420, {{1, 99, 19}}, {{192, 32, 8, 8}}},
      {PictureFormat::i444, {{1, 130, 17}, {2, 5, 17}}, {{0, 16, 64, 16}, {128, 16, 64, 16}}},
  };
  PictureDifference difference;
  std::vector<PixelRect> areas{{1, 2, 3, 4}};
  for (const Case& c : cases) {
    Planes before(c.format, 200, 40);
    Planes after = before;
    for (const Change& change : c.changes) after.change(change.plane, change.x, change.y);
    difference.find(before.view(), after.view(), areas);
    EXPECT_EQ(areas, c.expected) << c.changes.size() << " changes";
  }
}

}  // namespace
}  // namespace varnox::platform
