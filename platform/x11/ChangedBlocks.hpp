#pragma once

#include <cstdint>
#include <vector>

#include "platform/x11/MonitorGeometry.hpp"

namespace varnox::platform {

// The 16x16 blocks of a captured area that changed since they were last
// taken, the encoders' macroblocks, and a few disjoint rectangles that
// cover them: what a capture of only the changed parts grabs and converts.
class ChangedBlocks {
 public:
  static constexpr int side = 16;
  // Beyond this many rectangles the cover is coarser, so that a capture
  // costs a bounded number of requests to the X server.
  static constexpr std::size_t maxRectangles = 16;

  void resize(int width, int height);
  void markAll();
  // A rectangle in the area's coordinates; what lies outside it is ignored.
  void mark(const ScreenRect& rect);
  void clear();
  bool any() const;

  // Disjoint rectangles in the area's coordinates, on block edges (cut at
  // the area's edges), at most maxRectangles, covering every marked block;
  // `out` is replaced.
  void cover(std::vector<ScreenRect>& out) const;

 private:
  // Rectangles of whole block rows: one per run of marked blocks, or with
  // `spans` one per row from its first to its last marked block; a row
  // below one with the same columns extends it.
  void rows(bool spans, std::vector<ScreenRect>& out) const;

  int width_ = 0;
  int height_ = 0;
  int columns_ = 0;
  int rows_ = 0;
  std::vector<std::uint8_t> marked_;
  bool any_ = false;
};

}  // namespace varnox::platform
