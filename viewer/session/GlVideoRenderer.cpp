/*
 * Holds the newest decoded frame with the zoom and pan, and asks the attached surface's presenter
 * for a redraw after each change. Frames come in through submit, while the surface reads
 * everything back with shown when it paints, so a frame replaced before a paint is skipped. The
 * mutex guards this shared state and is released before a redraw is asked for or a rate report is
 * posted.
 */
#include "viewer/session/GlVideoRenderer.hpp"

#include <chrono>

namespace varnox {

GlVideoRenderer::GlVideoRenderer(platform::MainExecutor& main, platform::MonotonicClock& clock)
    : main_(main), clock_(clock), fpsWindowStart_(clock.now()) {}

void GlVideoRenderer::attachTo(VideoSurface& surface) {
  if (view_ == &surface.window()) return;
  view_ = &surface.window();
  {
    std::lock_guard lock(frameMutex_);
    presenter_ = surface.presenter();
  }
  // weak_from_this is empty unless a shared_ptr owns this renderer, and the surface would then
  // have nothing to draw.
  surface.setRenderer(weak_from_this());
  requestRedraw();
}

void GlVideoRenderer::submit(DecodedFrame frame) {
  platform::MonotonicClock::TimePoint now = clock_.now();
  std::function<void(double)> report;
  double fps = 0;
  {
    std::lock_guard lock(frameMutex_);
    int width = frame.picture ? frame.picture->width() : 0;
    int height = frame.picture ? frame.picture->height() : 0;
    latestFrame_ = std::move(frame);
    // A frame without a picture still becomes the newest but leaves the last known size.
    if (width > 0 && height > 0) currentVideoSize_ = {static_cast<double>(width), static_cast<double>(height)};
    frameCount_ += 1;
    std::chrono::duration<double> elapsed = now - fpsWindowStart_;
    if (elapsed.count() >= 1.0) {
      // Dividing by the real elapsed time allows for a window that closes late: 61 frames over
      // 1.02 s report about 59.8.
      fps = frameCount_ / elapsed.count();
      frameCount_ = 0;
      fpsWindowStart_ = now;
      report = onFpsUpdated_;
    }
  }
  if (report) main_.post([report = std::move(report), fps] { report(fps); });
  requestRedraw();
}

void GlVideoRenderer::requestRedraw() {
  std::shared_ptr<VideoPresenter> presenter;
  {
    std::lock_guard lock(frameMutex_);
    presenter = presenter_.lock();
  }
  // Called without the lock: a redraw that led to shown on this thread would otherwise deadlock.
  if (presenter) presenter->redraw();
}

GlVideoRenderer::VideoSize GlVideoRenderer::currentVideoSize() const {
  std::lock_guard lock(frameMutex_);
  return currentVideoSize_;
}

GlVideoRenderer::Shown GlVideoRenderer::shown() const {
  std::lock_guard lock(frameMutex_);
  return {latestFrame_, zoomScale_, panX_, panY_};
}

float GlVideoRenderer::zoomScale() const {
  std::lock_guard lock(frameMutex_);
  return zoomScale_;
}

float GlVideoRenderer::panX() const {
  std::lock_guard lock(frameMutex_);
  return panX_;
}

float GlVideoRenderer::panY() const {
  std::lock_guard lock(frameMutex_);
  return panY_;
}

void GlVideoRenderer::setZoomScale(float zoom) {
  {
    std::lock_guard lock(frameMutex_);
    zoomScale_ = zoom;
  }
  requestRedraw();
}

void GlVideoRenderer::setPanOffset(float x, float y) {
  {
    std::lock_guard lock(frameMutex_);
    panX_ = x;
    panY_ = y;
  }
  requestRedraw();
}

void GlVideoRenderer::setOnFpsUpdated(std::function<void(double)> onFpsUpdated) {
  std::lock_guard lock(frameMutex_);
  onFpsUpdated_ = std::move(onFpsUpdated);
}

}  // namespace varnox
