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

// Where the picture lies in a view, in the view's units from its top left
// corner: the whole view until there is a picture more than 1 pixel a side.
struct VideoRectangle {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const VideoRectangle&) const = default;
};

VideoRectangle videoRectangle(double viewWidth, double viewHeight, double pictureWidth, double pictureHeight);

// A position in the view as fractions of the picture it shows, each held to
// 0 ... 1: the left and top edges of the picture are 0, the right and bottom 1.
struct NormalizedPoint {
  float nx = 0;
  float ny = 0;
  bool operator==(const NormalizedPoint&) const = default;
};

NormalizedPoint normalizedPointer(double x, double y, double viewWidth, double viewHeight, double pictureWidth,
                                  double pictureHeight);

// Whether the samples are full range: as the picture says, else as the
// encoded frame said.
bool isFullRange(const DecodedFrame& frame);

}  // namespace varnox
