#pragma once

#include "viewer/session/DecodedFrame.hpp"

namespace varnox {

// How much of the view the picture's quad covers on each axis, in clip
// space (1 is the whole side): the picture keeps its aspect, with bars above
// and below or left and right.
struct QuadScale {
  float x = 1;
  float y = 1;
  bool operator==(const QuadScale&) const = default;
};

QuadScale letterboxScale(int pictureWidth, int pictureHeight, int viewWidth, int viewHeight);

// Whether the samples are full range: as the picture says, else as the
// encoded frame said.
bool isFullRange(const DecodedFrame& frame);

}  // namespace varnox
