#include "viewer/session/VideoGeometry.hpp"

#include <algorithm>

namespace varnox {

QuadScale letterboxScale(int pictureWidth, int pictureHeight, int viewWidth, int viewHeight) {
  float videoAspect = static_cast<float>(pictureWidth) / static_cast<float>(pictureHeight == 0 ? 1 : pictureHeight);
  float viewAspect = static_cast<float>(std::max(viewWidth, 1)) / static_cast<float>(std::max(viewHeight, 1));
  if (videoAspect > viewAspect) return {1, viewAspect / videoAspect};
  if (videoAspect < viewAspect) return {videoAspect / viewAspect, 1};
  return {1, 1};
}

VideoRectangle videoRectangle(double viewWidth, double viewHeight, double pictureWidth, double pictureHeight) {
  double width = std::max(viewWidth, 1.0);
  double height = std::max(viewHeight, 1.0);
  if (!(pictureWidth > 1 && pictureHeight > 1)) return {0, 0, width, height};
  double pictureAspect = pictureWidth / pictureHeight;
  double viewAspect = width / height;
  if (pictureAspect > viewAspect) {
    double shown = width / pictureAspect;
    return {0, (height - shown) * 0.5, width, shown};
  }
  if (pictureAspect < viewAspect) {
    double shown = height * pictureAspect;
    return {(width - shown) * 0.5, 0, shown, height};
  }
  return {0, 0, width, height};
}

NormalizedPoint normalizedPointer(double x, double y, double viewWidth, double viewHeight, double pictureWidth,
                                  double pictureHeight) {
  VideoRectangle picture = videoRectangle(viewWidth, viewHeight, pictureWidth, pictureHeight);
  double px = x - picture.x;
  double py = y - picture.y;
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
  return frame.fullRangeBT709;
}

}  // namespace varnox
