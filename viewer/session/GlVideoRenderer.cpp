#include "viewer/session/GlVideoRenderer.hpp"

#include <chrono>

#include "viewer/session/GlVideoPipeline.hpp"
#include "viewer/session/GlVideoView.hpp"
#include "viewer/session/VideoGeometry.hpp"

namespace varnox {

GlVideoRenderer::GlVideoRenderer(platform::MainExecutor& main, platform::MonotonicClock& clock)
    : main_(main), clock_(clock), fpsWindowStart_(clock.now()) {}

void GlVideoRenderer::attachTo(GlVideoView& view) {
  if (view_ == &view) return;
  view_ = &view;
  view.setRenderer(weak_from_this());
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
    if (width > 0 && height > 0) currentVideoSize_ = {static_cast<double>(width), static_cast<double>(height)};
    frameCount_ += 1;
    std::chrono::duration<double> elapsed = now - fpsWindowStart_;
    if (elapsed.count() >= 1.0) {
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
  main_.post([weak = weak_from_this()] {
    std::shared_ptr<GlVideoRenderer> renderer = weak.lock();
    if (renderer && renderer->view_) renderer->view_->update();
  });
}

GlVideoRenderer::VideoSize GlVideoRenderer::currentVideoSize() const {
  std::lock_guard lock(frameMutex_);
  return currentVideoSize_;
}

void GlVideoRenderer::setZoomScale(float zoom) {
  zoomScale_ = zoom;
  requestRedraw();
}

void GlVideoRenderer::setPanOffset(float x, float y) {
  panX_ = x;
  panY_ = y;
  requestRedraw();
}

void GlVideoRenderer::setOnFpsUpdated(std::function<void(double)> onFpsUpdated) {
  std::lock_guard lock(frameMutex_);
  onFpsUpdated_ = std::move(onFpsUpdated);
}

void GlVideoRenderer::paint(GlVideoPipeline& pipeline, int targetWidth, int targetHeight) {
  DecodedFrame frame;
  {
    std::lock_guard lock(frameMutex_);
    frame = latestFrame_;
  }
  if (!frame.picture) {
    pipeline.clear();
    return;
  }
  pipeline.upload(frame.picture);
  QuadScale scale = letterboxScale(frame.picture->width(), frame.picture->height(), targetWidth, targetHeight);
  scale.x *= zoomScale_;
  scale.y *= zoomScale_;
  pipeline.draw(scale, panX_, panY_, isFullRange(frame));
}

}  // namespace varnox
