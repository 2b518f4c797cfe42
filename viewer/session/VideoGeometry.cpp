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
