#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/x11/ChangedBlocks.hpp"

namespace varnox::platform {
namespace {

// Whether the pixel lies in any of the rectangles, and in how many.
int coverCount(const std::vector<ScreenRect>& rects, int x, int y) {
  int count = 0;
  for (const ScreenRect& r : rects) count += x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
  return count;
}

// What every cover must be: within the area, on block edges, disjoint,
// over every marked pixel's block, and few.
void expectCover(const std::vector<ScreenRect>& marked, int width, int height) {
  ChangedBlocks blocks;
  blocks.resize(width, height);
  for (const ScreenRect& rect : marked) blocks.mark(rect);
  std::vector<ScreenRect> cover;
  blocks.cover(cover);
  EXPECT_LE(cover.size(), ChangedBlocks::maxRectangles);
  for (const ScreenRect& r : cover) {
    EXPECT_GT(r.width, 0);
    EXPECT_GT(r.height, 0);
    EXPECT_EQ(r.x % 16, 0);
    EXPECT_EQ(r.y % 16, 0);
    EXPECT_TRUE(r.x + r.width == width || r.width % 16 == 0);
    EXPECT_TRUE(r.y + r.height == height || r.height % 16 == 0);
    EXPECT_LE(r.x + r.width, width);
    EXPECT_LE(r.y + r.height, height);
  }
  // The blocks any marked rectangle touches, from the rectangles themselves.
  const int columns = (width + 15) / 16;
  std::vector<bool> touched(static_cast<std::size_t>(columns) * ((height + 15) / 16));
  for (const ScreenRect& m : marked) {
    const int left = std::max(m.x, 0), top = std::max(m.y, 0);
    const int right = std::min(m.x + m.width, width), bottom = std::min(m.y + m.height, height);
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) touched[static_cast<std::size_t>(y / 16) * columns + x / 16] = true;
  }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int count = coverCount(cover, x, y);
      ASSERT_LE(count, 1) << x << "," << y;
      if (touched[static_cast<std::size_t>(y / 16) * columns + x / 16]) {
        ASSERT_EQ(count, 1) << x << "," << y;
      }
    }
}

TEST(ChangedBlocksTest, CoversAreDisjointAlignedCompleteAndFew) {
  // An odd area, so that the last blocks are cut.
  constexpr int width = 333, height = 250;
  const std::vector<std::vector<ScreenRect>> cases = {
      {},
      {{0, 0, width, height}},
      {{5, 5, 1, 1}},
      {{15, 15, 2, 2}},
      {{-20, -20, 40, 40}, {320, 240, 100, 100}},
      {{10, 10, 100, 10}, {10, 40, 100, 10}, {200, 10, 20, 200}},
      // An L shape: rows of different runs do not merge.
      {{0, 0, 160, 16}, {0, 16, 32, 64}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    expectCover(cases[i], width, height);
  }
  // Scattered changes, more than a cover may have rectangles.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<ScreenRect> marked;
    for (int n = 0; n < 1 + round * 3; ++n)
      marked.push_back({static_cast<int>(random() % width), static_cast<int>(random() % height),
                        1 + static_cast<int>(random() % 40), 1 + static_cast<int>(random() % 40)});
    expectCover(marked, width, height);
  }
}

TEST(ChangedBlocksTest, ClearedBlocksCoverNothingAndMarkAllCoversTheArea) {
  ChangedBlocks blocks;
  blocks.resize(100, 50);
  blocks.mark({10, 10, 5, 5});
  EXPECT_TRUE(blocks.any());
  blocks.clear();
  EXPECT_FALSE(blocks.any());
  std::vector<ScreenRect> cover{{1, 2, 3, 4}};
  blocks.cover(cover);
  EXPECT_TRUE(cover.empty());
  blocks.markAll();
  blocks.cover(cover);
  EXPECT_EQ(cover, (std::vector<ScreenRect>{{0, 0, 100, 50}}));
}

}  // namespace
}  // namespace varnox::platform
