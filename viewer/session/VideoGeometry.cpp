/*
 * Computes where a picture lies in a view, for drawing and for the pointer. Both uses share
 * place(): placeVideo passes it zoom and pan, and clipQuad then turns the result into clip space,
 * while normalizedPointer goes through videoRectangle, which fixes zoom at 1 and pan at 0. Nothing
 * is kept between calls.
 */
#include "viewer/session/VideoGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace varnox {
namespace {

VideoPlacement place(double pictureWidth, double pictureHeight, double viewWidth, double viewHeight, double zoom,
                     double panX, double panY) {
  double fit = std::min(viewWidth / pictureWidth, viewHeight / pictureHeight);
  // The cap comes before the zoom, so only zoom can enlarge: 1920 x 1080 in a 960 x 1080 view fits
  // at 0.5, and zoom 2 gives scale 1, which counts as exact.
  double scale = std::min(fit, 1.0) * zoom;
  VideoPlacement placement;
  placement.width = pictureWidth * scale;
  placement.height = pictureHeight * scale;
  placement.x = viewWidth * (1 + panX) / 2 - placement.width / 2;
  placement.y = viewHeight * (1 - panY) / 2 - placement.height / 2;
  placement.exact = scale == 1;
  if (placement.exact) {
    // Floor also rounds down left of the view: -0.5 becomes -1.
    placement.x = std::floor(placement.x);
    placement.y = std::floor(placement.y);
  }
  return placement;
}

}  // namespace

VideoPlacement placeVideo(int pictureWidth, int pictureHeight, int viewWidth, int viewHeight, float zoom, float panX,
                          float panY) {
  // Keeps zero out of the divisions in place().
  if (pictureWidth <= 0 || pictureHeight <= 0) return {};
  return place(pictureWidth, pictureHeight, std::max(viewWidth, 1), std::max(viewHeight, 1), zoom, panX, panY);
}

ClipQuad clipQuad(const VideoPlacement& placement, int viewWidth, int viewHeight) {
  double width = std::max(viewWidth, 1);
  double height = std::max(viewHeight, 1);
  // The offsets are the picture's centre: x 500 and width 200 in a view of 800 give 1200 / 800 - 1
  // = 0.5.
  return {static_cast<float>(placement.width / width), static_cast<float>(placement.height / height),
          static_cast<float>((2 * placement.x + placement.width) / width - 1),
          static_cast<float>(1 - (2 * placement.y + placement.height) / height)};
}

VideoRectangle videoRectangle(double viewWidth, double viewHeight, double pictureWidth, double pictureHeight) {
  double width = std::max(viewWidth, 1.0);
  double height = std::max(viewHeight, 1.0);
  // Negated so that a NaN size also yields the whole view.
  if (!(pictureWidth > 1 && pictureHeight > 1)) return {0, 0, width, height};
  VideoPlacement placement = place(pictureWidth, pictureHeight, width, height, 1, 0, 0);
  return {placement.x, placement.y, placement.width, placement.height};
}

NormalizedPoint normalizedPointer(double x, double y, double viewWidth, double viewHeight, double pictureWidth,
                                  double pictureHeight) {
  VideoRectangle picture = videoRectangle(viewWidth, viewHeight, pictureWidth, pictureHeight);
  double px = x - picture.x;
  double py = y - picture.y;
  // Under one pixel wide, the pixel offset itself is clamped instead of being divided by a tiny
  // width.
  double nx = picture.width >= 1 ? px / picture.width : px;
  double ny = picture.height >= 1 ? py / picture.height : py;
  // NaN (a position no event gives) lands on 0 rather than through the clamp.
  auto held = [](double v) { return static_cast<float>(v > 0 ? std::min(v, 1.0) : 0.0); };
  return {held(nx), held(ny)};
}

bool isFullRange(const DecodedFrame& frame) {
  switch (frame.picture->range()) {
    case platform::ColorRange::full:
      return true;
    case platform::ColorRange::limited:
      return false;
    case platform::ColorRange::unspecified:
      return frame.fullRangeBT709;
  }
  // Reached only by a value outside the enumerators.
  return frame.fullRangeBT709;
}

}  // namespace varnox
