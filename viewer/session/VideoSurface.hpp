#pragma once

#include <QImage>
#include <QRect>
#include <QRegion>
#include <cstdint>
#include <memory>
#include <vector>

class QWindow;

namespace varnox {

class GlVideoRenderer;

// A picture drawn over the video: one of the session's overlays as it looks
// now, at its place in the surface, both in the surface's pixels.
struct OverlayImage {
  QImage image;
  QRect place;
};

// What a renderer's pictures are drawn by, told from any thread that there
// is something new to draw.
class VideoPresenter {
 public:
  virtual ~VideoPresenter() = default;
  virtual void redraw() = 0;
};

// The native window the remote screen is drawn in, and above it the
// overlays of the session, so that each picture reaches the screen once.
// It draws the newest picture of its renderer, black until there is one.
// Main thread, except where said.
class VideoSurface {
 public:
  virtual ~VideoSurface() = default;

  virtual QWindow& window() = 0;
  virtual void setRenderer(std::weak_ptr<GlVideoRenderer> renderer) = 0;
  virtual std::shared_ptr<VideoPresenter> presenter() = 0;
  // The overlays from back to front; `changed` is where they differ from
  // the ones before.
  virtual void setOverlays(std::vector<OverlayImage> overlays, const QRegion& changed) = 0;
  // Any thread: how many different pictures it has put on the screen.
  virtual std::uint64_t picturesShown() const = 0;
};

}  // namespace varnox
