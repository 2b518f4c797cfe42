/*
 * Converts cursor packets from the host and checks the size, scale, hotspot and pixels that come
 * out, or that nothing comes out. Dimensions, hotspot and byte count are set independently, so a
 * packet can contradict itself as one from the network might.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "viewer/session/RemoteCursor.hpp"

namespace varnox {
namespace {

CursorShapePacket packet(std::int64_t width, std::int64_t height, std::int64_t hotspotX, std::int64_t hotspotY,
                         std::size_t bytes) {
  CursorShapePacket shape;
  shape.width = width;
  shape.height = height;
  shape.hotspotX = hotspotX;
  shape.hotspotY = hotspotY;
  shape.visible = true;
  shape.rgbaData = Bytes(bytes, 0x80);
  return shape;
}

TEST(RemoteCursorTest, WideImagesAreShownAtHalfTheirPixelsWithTheHotspotInsideTheImage) {
  struct Case {
    CursorShapePacket shape;
    double scale;
    QSizeF points;
    QPointF hotspot;
  };
  // A width of 39 keeps scale 1 and 40 gets scale 2. The hotspot is divided by the scale, then
  // held within the image: y 70 becomes 35 and then 32, -4 becomes 0. Three surplus bytes do no
  // harm.
  const std::vector<Case> cases = {
      {packet(32, 32, 5, 5, 32 * 32 * 4), 1, {32, 32}, {5, 5}},
      {packet(64, 64, 10, 70, 64 * 64 * 4), 2, {32, 32}, {5, 32}},
      {packet(39, 20, 38, 19, 39 * 20 * 4), 1, {39, 20}, {38, 19}},
      {packet(40, 20, 39, 19, 40 * 20 * 4), 2, {20, 10}, {19.5, 9.5}},
      {packet(16, 16, -4, std::numeric_limits<std::int64_t>::max(), 16 * 16 * 4 + 3), 1, {16, 16}, {0, 16}},
      {packet(256, 1, 0, 0, 256 * 4), 2, {128, 0.5}, {0, 0}},
  };
  for (const Case& c : cases) {
    std::optional<RemoteCursor> cursor = RemoteCursor::fromPacket(c.shape);
    ASSERT_TRUE(cursor) << c.shape.width << " x " << c.shape.height;
    EXPECT_EQ(cursor->scale(), c.scale);
    EXPECT_EQ(cursor->pointSize(), c.points);
    EXPECT_EQ(cursor->hotspot(), c.hotspot);
    EXPECT_EQ(cursor->image().size(), QSize(static_cast<int>(c.shape.width), static_cast<int>(c.shape.height)));
  }
}

TEST(RemoteCursorTest, ImagesWithImpossibleSizesOrTooFewBytesAreRefused) {
  // Multiplying such sides overflows 64 bits, so they have to be refused before a byte count is
  // computed from them. The first case below is merely short: 1000 bytes where 16 x 16 needs 1024.
  const std::int64_t huge = std::int64_t{1} << 62;
  for (const CursorShapePacket& shape :
       {packet(16, 16, 0, 0, 1000), packet(0, 16, 0, 0, 1024), packet(16, -1, 0, 0, 1024), packet(257, 1, 0, 0, 2048),
        packet(1, 257, 0, 0, 2048), packet(huge, huge, 0, 0, 64), packet(-huge, -huge, 0, 0, 64),
        packet(std::numeric_limits<std::int64_t>::max(), 2, 0, 0, 16)}) {
    EXPECT_FALSE(RemoteCursor::fromPacket(shape)) << shape.width << " x " << shape.height;
  }
}

TEST(RemoteCursorTest, TheImageKeepsTheHostsPremultipliedPixelsRowByRow) {
  CursorShapePacket shape = packet(2, 2, 0, 0, 16);
  // Four pixels of four bytes make two rows of eight. The rows are read through their scan lines
  // because an image may pad them.
  shape.rgbaData = {255, 0, 0, 255, 0, 128, 0, 128, 0, 0, 0, 0, 10, 20, 30, 40};
  std::optional<RemoteCursor> cursor = RemoteCursor::fromPacket(shape);
  ASSERT_TRUE(cursor);
  const QImage& image = cursor->image();
  EXPECT_EQ(image.format(), QImage::Format_RGBA8888_Premultiplied);
  for (int row = 0; row < 2; ++row) {
    const uchar* line = image.constScanLine(row);
    EXPECT_EQ(Bytes(line, line + 8), Bytes(shape.rgbaData.begin() + row * 8, shape.rgbaData.begin() + row * 8 + 8));
  }
  // Each conversion is a cursor of its own; a copy is the same one.
  std::optional<RemoteCursor> again = RemoteCursor::fromPacket(shape);
  // Equal pixels do not make equal cursors, so equality can tell whether a cursor was replaced.
  EXPECT_NE(cursor, again);
  std::optional<RemoteCursor> copy = cursor;
  EXPECT_EQ(cursor, copy);
}

}  // namespace
}  // namespace varnox
