/*
 * Passes decoded pictures, zoom and pan to the current renderer. Callers copy the reference under
 * the lock and call through the copy, which also keeps the renderer alive during the call.
 */
#include "viewer/session/RendererHolder.hpp"

namespace varnox {

std::shared_ptr<RendererHolder> RendererHolder::create(platform::MainExecutor& main, platform::MonotonicClock& clock) {
  return std::shared_ptr<RendererHolder>(new RendererHolder(main, clock));
}

std::shared_ptr<GlVideoRenderer> RendererHolder::renderer() const {
  std::lock_guard lock(mutex_);
  return renderer_;
}

void RendererHolder::attach(VideoSurface& surface) {
  if (std::shared_ptr<GlVideoRenderer> existing = renderer()) {
    existing->attachTo(surface);
    return;
  }
  auto made = std::make_shared<GlVideoRenderer>(main_, clock_);
  // The holder owns the renderer, so a strong reference here would form a cycle. The callback is
  // looked up at each report and may be set after the renderer is made.
  made->setOnFpsUpdated([weak = weak_from_this()](double fps) {
    if (std::shared_ptr<RendererHolder> holder = weak.lock())
      if (holder->onFpsUpdated_) holder->onFpsUpdated_(fps);
  });
  made->attachTo(surface);
  // Stored after attachTo, so that submit on another thread cannot reach a renderer that has no
  // surface yet.
  std::lock_guard lock(mutex_);
  renderer_ = std::move(made);
}

void RendererHolder::submit(DecodedFrame frame) {
  if (std::shared_ptr<GlVideoRenderer> current = renderer()) current->submit(std::move(frame));
}

void RendererHolder::setTransform(float zoom, float panX, float panY) {
  std::shared_ptr<GlVideoRenderer> current = renderer();
  if (!current) return;
  current->setZoomScale(zoom);
  current->setPanOffset(panX, panY);
}

void RendererHolder::setOnFpsUpdated(std::function<void(double)> onFpsUpdated) {
  onFpsUpdated_ = std::move(onFpsUpdated);
}

}  // namespace varnox
