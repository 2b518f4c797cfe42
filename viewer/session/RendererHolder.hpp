#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/base/MonotonicClock.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "viewer/session/DecodedFrame.hpp"
#include "viewer/session/GlVideoRenderer.hpp"

namespace varnox {

// The session's handle on its renderer, which exists only once a video
// surface does: pictures and the frame-rate report pass through it to
// whatever renderer it holds at that moment. Its lock guards only that
// reference and is never held while the renderer is called.
class RendererHolder : public std::enable_shared_from_this<RendererHolder> {
 public:
  static std::shared_ptr<RendererHolder> create(platform::MainExecutor& main,
                                                platform::MonotonicClock& clock = platform::MonotonicClock::system());

  std::shared_ptr<GlVideoRenderer> renderer() const;

  // Main thread, when a video surface is made: the first makes the
  // renderer, later ones move it to the new surface.
  void attach(VideoSurface& surface);
  // Any thread; dropped while there is no renderer.
  void submit(DecodedFrame frame);
  // Main thread.
  void setTransform(float zoom, float panX, float panY);
  // Main thread; called on the main thread with the pictures per second.
  void setOnFpsUpdated(std::function<void(double)> onFpsUpdated);

 private:
  RendererHolder(platform::MainExecutor& main, platform::MonotonicClock& clock) : main_(main), clock_(clock) {}

  platform::MainExecutor& main_;
  platform::MonotonicClock& clock_;
  mutable std::mutex mutex_;
  std::shared_ptr<GlVideoRenderer> renderer_;
  std::function<void(double)> onFpsUpdated_;
};

}  // namespace varnox
