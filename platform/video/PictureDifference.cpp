/*
 * Compares two pictures one row of tiles at a time and turns the changed tiles into rectangles in
 * luma pixels. The three planes mark one shared set of flags, so a change in chroma alone also
 * counts, and neighbouring flags are then joined into runs. Both images are walked with the size
 * and format of the second, so the first must match it.
 */
#include "platform/video/PictureDifference.hpp"

#include <algorithm>
#include <cstring>

namespace varnox::platform {

void PictureDifference::find(const YuvImage& before, const YuvImage& after, std::vector<PixelRect>& areas) {
  areas.clear();
  const int width = after.width;
  const int height = after.height;
  const int tiles = (width + tileWidth - 1) / tileWidth;
  changed_.resize(static_cast<std::size_t>(tiles));
  const bool sub = after.format == PictureFormat::i420;
  for (int top = 0; top < height; top += tileHeight) {
    const int bottom = std::min(height, top + tileHeight);
    std::fill(changed_.begin(), changed_.end(), 0);
    int marked = 0;
    // Once the whole row of tiles is marked, further planes and rows can add nothing.
    for (int plane = 0; plane < 3 && marked < tiles; ++plane) {
      const bool half = sub && plane != 0;
      const int planeWidth = half ? (width + 1) / 2 : width;
      const int planeTile = half ? tileWidth / 2 : tileWidth;
      const int firstRow = half ? top / 2 : top;
      // A height of 17 ends the second row of tiles at 17, so chroma row 8 is still compared.
      const int endRow = half ? (bottom + 1) / 2 : bottom;
      const auto index = static_cast<std::size_t>(plane);
      for (int row = firstRow; row < endRow && marked < tiles; ++row) {
        const std::uint8_t* a = before.planes[index] + static_cast<std::ptrdiff_t>(row) * before.strides[index];
        const std::uint8_t* b = after.planes[index] + static_cast<std::ptrdiff_t>(row) * after.strides[index];
        // Only the plane's width is compared, so differing stride padding does not count as a
        // change.
        if (std::memcmp(a, b, static_cast<std::size_t>(planeWidth)) == 0) continue;
        for (int tile = 0; tile < tiles; ++tile) {
          if (changed_[static_cast<std::size_t>(tile)] != 0) continue;
          const int from = tile * planeTile;
          const int length = std::min(planeWidth, from + planeTile) - from;
          if (length > 0 && std::memcmp(a + from, b + from, static_cast<std::size_t>(length)) != 0) {
            changed_[static_cast<std::size_t>(tile)] = 1;
            ++marked;
          }
        }
      }
    }
    for (int tile = 0; tile < tiles;) {
      if (changed_[static_cast<std::size_t>(tile)] == 0) {
        ++tile;
        continue;
      }
      int end = tile;
      while (end < tiles && changed_[static_cast<std::size_t>(end)] != 0) ++end;
      const int left = tile * tileWidth;
      // At width 100, a run of tile 1 alone gives left 64 and width 36, not 64.
      areas.push_back({left, top, std::min(width, end * tileWidth) - left, bottom - top});
      tile = end;
    }
  }
}

}  // namespace varnox::platform
