/*
 * Keeps one byte per block of an area, set when a rectangle touches the block, and turns the set
 * bytes into a short list of rectangles. resize has to come first: mark clips to its size, so with
 * the initial zero size nothing gets marked. cover builds the list with rows, more coarsely on
 * each try until it is short enough, and leaves the marks in place for clear or resize to drop.
 * any_ follows the marks, so that an unmarked area costs no scan.
 */
#include "platform/x11/ChangedBlocks.hpp"

#include <algorithm>

namespace varnox::platform {

void ChangedBlocks::resize(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  // Rounded up, so that a partial block at the right or bottom edge has its own mark: 100 pixels
  // give (100 + 15) / 16 = 7 columns, the last one 4 pixels wide.
  columns_ = (width_ + side - 1) / side;
  rows_ = (height_ + side - 1) / side;
  marked_.assign(static_cast<std::size_t>(columns_) * rows_, 0);
  any_ = false;
}

void ChangedBlocks::markAll() {
  std::fill(marked_.begin(), marked_.end(), 1);
  any_ = !marked_.empty();
}

void ChangedBlocks::mark(const ScreenRect& rect) {
  const int left = std::max(rect.x, 0), top = std::max(rect.y, 0);
  const int right = std::min(rect.x + rect.width, width_), bottom = std::min(rect.y + rect.height, height_);
  if (left >= right || top >= bottom) return;
  // right and bottom are exclusive, hence the - 1: x 10 with width 22 ends at 32 and marks columns
  // 0 and 1, not column 2.
  for (int row = top / side; row <= (bottom - 1) / side; ++row)
    std::fill_n(marked_.begin() + static_cast<std::ptrdiff_t>(row) * columns_ + left / side,
                (right - 1) / side - left / side + 1, 1);
  any_ = true;
}

void ChangedBlocks::clear() {
  if (any_) std::fill(marked_.begin(), marked_.end(), 0);
  any_ = false;
}

bool ChangedBlocks::any() const { return any_; }

void ChangedBlocks::rows(bool spans, std::vector<ScreenRect>& out) const {
  out.clear();
  // Rectangles that end at the row above, which a run of this row may extend.
  std::size_t open = 0;
  for (int row = 0; row < rows_; ++row) {
    const std::uint8_t* line = marked_.data() + static_cast<std::ptrdiff_t>(row) * columns_;
    const std::size_t before = out.size();
    for (int column = 0; column < columns_;) {
      if (!line[column]) {
        ++column;
        continue;
      }
      int end = column;
      if (spans) {
        // The search back from the row's end stops at line[column] at the latest, which is marked.
        end = columns_;
        while (!line[end - 1]) --end;
      } else {
        while (end < columns_ && line[end]) ++end;
      }
      const int x = column * side, y = row * side;
      const int w = std::min(end * side, width_) - x, h = std::min((row + 1) * side, height_) - y;
      // Extending takes the same x and width and a bottom edge exactly at y: columns 2 to 4 marked
      // in rows 0 and 1 give {32, 0, 48, 16}, then height 32.
      auto same = std::find_if(out.begin() + static_cast<std::ptrdiff_t>(open), out.begin() + before,
                               [&](const ScreenRect& r) { return r.x == x && r.width == w && r.y + r.height == y; });
      if (same != out.begin() + before) {
        same->height += h;
      } else {
        out.push_back({x, y, w, h});
      }
      column = end;
    }
    // Rectangles that did not reach this row are closed; those that did,
    // and the new ones, may go on.
    const int bottom = std::min((row + 1) * side, height_);
    auto reached = std::stable_partition(out.begin() + static_cast<std::ptrdiff_t>(open), out.end(),
                                         [&](const ScreenRect& r) { return r.y + r.height < bottom; });
    open = static_cast<std::size_t>(reached - out.begin());
  }
}

void ChangedBlocks::cover(std::vector<ScreenRect>& out) const {
  out.clear();
  if (!any_) return;
  rows(false, out);
  if (out.size() <= maxRectangles) return;
  // Spans give at most one rectangle per block row, so only an area of more than 16 rows can get
  // past this try.
  rows(true, out);
  if (out.size() <= maxRectangles) return;
  // One rectangle over everything marked.
  int left = width_, top = height_, right = 0, bottom = 0;
  for (const ScreenRect& r : out) {
    left = std::min(left, r.x);
    top = std::min(top, r.y);
    right = std::max(right, r.x + r.width);
    bottom = std::max(bottom, r.y + r.height);
  }
  out.assign(1, {left, top, right - left, bottom - top});
}

}  // namespace varnox::platform
