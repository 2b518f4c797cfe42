/*
 * Checks how a captured cursor image becomes a shape to send: its hash, the limits on its size,
 * the averaging when it shrinks and the input it refuses. Images are built in memory, so no X
 * server is needed. Each one goes through rasterizeCursor, and the returned optional is tested
 * before its contents are read.
 */
#include <gtest/gtest.h>

#include "host/media/CursorShapeUpdate.hpp"

namespace varnox {
namespace {

// Builds an image of one colour with four bytes a pixel. A width or height of zero leaves the
// pixel data empty.
platform::XCursorImage solidImage(int width, int height, int hotspotX, int hotspotY,
                                  std::array<std::uint8_t, 4> pixel = {10, 20, 30, 255}) {
  platform::XCursorImage image;
  image.width = width;
  image.height = height;
  image.hotspotX = hotspotX;
  image.hotspotY = hotspotY;
  for (int i = 0; i < width * height; ++i) image.rgba.insert(image.rgba.end(), pixel.begin(), pixel.end());
  return image;
}

TEST(CursorShapeUpdateTest, HashMatchesTheKnownVectorsAndIgnoresVisibility) {
  CursorShapeUpdate shape;
  shape.width = 16;
  shape.height = 16;
  // 16 × 16 pixels × 4 bytes = 1024.
  shape.rgba.assign(1024, 0);
  // The expected value is fixed, so any change to the hash function or to the fields it covers
  // shows up here.
  EXPECT_EQ(cursorShapeHash(shape), 0xe8026bfecb3917b5ULL);
  shape.visible = false;
  EXPECT_EQ(cursorShapeHash(shape), 0xe8026bfecb3917b5ULL);
  // The hotspot does count, and a negative one is hashed like any other.
  shape.hotspotX = -1;
  EXPECT_EQ(cursorShapeHash(shape), 0x6a4e549b30ad7522ULL);
}

TEST(CursorShapeUpdateTest, SidesAreClampedAndTheHotspotMovesWithTheImage) {
  struct Case {
    int width, height, hotspotX, hotspotY;
    int expectedWidth, expectedHeight, expectedX, expectedY;
  };
  // Sides are brought into the range 16 to 96. In the 200 × 10 case the hotspot goes to 199 ×
  // 96/200 = 95.52, which would round to 96 and is held at 95, the last column; 9 × 16/10 = 14.4
  // becomes 14.
  for (const Case& c : std::vector<Case>{
           {32, 32, 4, 4, 32, 32, 4, 4},        // in range: kept as it is
           {5, 5, 2, 4, 16, 16, 6, 13},         // grown: 2 × 16/5 = 6.4, 4 × 16/5 = 12.8
           {120, 120, 60, 30, 96, 96, 48, 24},  // shrunk by 0.8 on both axes
           {200, 10, 199, 9, 96, 16, 95, 14},   // each axis on its own; kept inside the image
           {256, 1, 0, 0, 96, 16, 0, 0},
       }) {
    std::optional<CursorShapeUpdate> shape = rasterizeCursor(solidImage(c.width, c.height, c.hotspotX, c.hotspotY));
    ASSERT_TRUE(shape) << c.width << "x" << c.height;
    EXPECT_EQ(shape->width, c.expectedWidth);
    EXPECT_EQ(shape->height, c.expectedHeight);
    EXPECT_EQ(shape->hotspotX, c.expectedX) << c.width << "x" << c.height;
    EXPECT_EQ(shape->hotspotY, c.expectedY) << c.width << "x" << c.height;
    EXPECT_TRUE(shape->visible);
    // Resampling keeps a uniform image uniform.
    EXPECT_EQ(shape->rgba, solidImage(c.expectedWidth, c.expectedHeight, 0, 0).rgba);
  }
}

TEST(CursorShapeUpdateTest, ShrinkingAveragesCoveredPixels) {
  // Two columns, opaque white and transparent, shrunk to 16 from 32 pixels
  // high and 200 wide: the boundary column mixes both halves.
  platform::XCursorImage image = solidImage(200, 32, 0, 0, {0, 0, 0, 0});
  // Makes columns 0 to 99 opaque white and leaves 100 to 199 transparent.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 100; ++x)
      for (int c = 0; c < 4; ++c) image.rgba[(static_cast<std::size_t>(y) * 200 + x) * 4 + c] = 255;
  std::optional<CursorShapeUpdate> shape = rasterizeCursor(image);
  ASSERT_TRUE(shape);
  ASSERT_EQ(shape->width, 96);
  // Reads the first row. Each result column covers 200/96, about 2.08, source columns; column 48
  // starts at 48 × 200/96 = 100, so the edge falls exactly between columns 47 and 48.
  auto alphaAt = [&](int x) { return shape->rgba[static_cast<std::size_t>(x) * 4 + 3]; };
  EXPECT_EQ(alphaAt(0), 255);
  EXPECT_EQ(alphaAt(47), 255);
  EXPECT_EQ(alphaAt(48), 0);
  EXPECT_EQ(alphaAt(95), 0);
}

TEST(CursorShapeUpdateTest, ImagesWithoutPixelsOrWithMismatchedDataGiveNothing) {
  EXPECT_FALSE(rasterizeCursor(solidImage(0, 16, 0, 0)));
  EXPECT_FALSE(rasterizeCursor(solidImage(16, 0, 0, 0)));
  // 257 is refused, while the 256 wide image above is accepted.
  EXPECT_FALSE(rasterizeCursor(solidImage(257, 16, 0, 0)));
  platform::XCursorImage shortData = solidImage(16, 16, 0, 0);
  // Leaves 1023 bytes where 16 × 16 pixels need 1024.
  shortData.rgba.pop_back();
  EXPECT_FALSE(rasterizeCursor(shortData));
}

}  // namespace
}  // namespace varnox
