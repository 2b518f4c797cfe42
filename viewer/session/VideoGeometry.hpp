#pragma once

#include "viewer/session/DecodedFrame.hpp"

namespace varnox {

// Where the picture lies in a view, in the view's pixels from its top left
// corner. The picture keeps its aspect and is shrunk to fit, with bars
// above and below or left and right, but never enlarged: one that fits is
// shown pixel for pixel, centred on a whole pixel, so that nothing of it is
// resampled. The zoom then scales it about its centre and the pan moves it,
// in clip space (1 is half the view's side; up is positive).
struct VideoPlacement {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  // Pixel for pixel on whole pixels.
  bool exact = false;
  bool operator==(const VideoPlacement&) const = default;
};

VideoPlacement placeVideo(int pictureWidth, int pictureHeight, int viewWidth, int viewHeight, float zoom = 1,
                          float panX = 0, float panY = 0);

// The placement as the GPU draws it: a quad over the whole view in clip
// space, scaled and then moved.
struct ClipQuad {
  float scaleX = 1;
  float scaleY = 1;
  float offsetX = 0;
  float offsetY = 0;
  bool operator==(const ClipQuad&) const = default;
};

ClipQuad clipQuad(const VideoPlacement& placement, int viewWidth, int viewHeight);

// Where the picture lies for the pointer: its placement without zoom or
// pan, and the whole view until there is a picture more than 1 pixel a side.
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

// The position and the view in the view's pixels.
NormalizedPoint normalizedPointer(double x, double y, double viewWidth, double viewHeight, double pictureWidth,
                                  double pictureHeight);

// Whether the samples are full range: as the picture says, else as the
// encoded frame said.
bool isFullRange(const DecodedFrame& frame);

}  // namespace varnox
