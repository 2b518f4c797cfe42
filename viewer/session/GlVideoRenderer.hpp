#pragma once

#include <QPointer>
#include <QWindow>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/base/MonotonicClock.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "viewer/session/DecodedFrame.hpp"
#include "viewer/session/VideoSurface.hpp"

namespace varnox {

// Shows the remote screen on a video surface: keeps the newest decoded
// picture and has the surface draw it whenever it, the zoom or the pan
// changes: converted from BT.709 YCbCr, placed in the view as
// VideoGeometry says, scaled by the zoom and moved by the pan. It also
// counts the pictures per second it is given.
class GlVideoRenderer : public std::enable_shared_from_this<GlVideoRenderer> {
 public:
  GlVideoRenderer(platform::MainExecutor& main, platform::MonotonicClock& clock);

  // Main thread. Draws on `surface` from now on and redraws there; the
  // surface it drew on before keeps what it showed.
  void attachTo(VideoSurface& surface);
  QWindow* view() const { return view_; }

  // Any thread (the decode thread in practice).
  void submit(DecodedFrame frame);
  // Any thread: the surface draws again.
  void requestRedraw();

  struct VideoSize {
    double width = 0;
    double height = 0;
    bool operator==(const VideoSize&) const = default;
  };
  // The newest picture's own size in pixels; 0 x 0 before the first.
  VideoSize currentVideoSize() const;

  // What a surface draws, taken at once from any thread.
  struct Shown {
    DecodedFrame frame;
    float zoom = 1;
    float panX = 0;
    float panY = 0;
  };
  Shown shown() const;

  // Main thread; every change redraws.
  float zoomScale() const;
  void setZoomScale(float zoom);
  float panX() const;
  float panY() const;
  void setPanOffset(float x, float y);

  // Main thread: receives the pictures per second about once a second
  // while pictures arrive.
  void setOnFpsUpdated(std::function<void(double)> onFpsUpdated);

 private:
  platform::MainExecutor& main_;
  platform::MonotonicClock& clock_;
  QPointer<QWindow> view_;

  mutable std::mutex frameMutex_;
  std::weak_ptr<VideoPresenter> presenter_;
  DecodedFrame latestFrame_;
  VideoSize currentVideoSize_;
  float zoomScale_ = 1;
  float panX_ = 0;
  float panY_ = 0;
  int frameCount_ = 0;
  platform::MonotonicClock::TimePoint fpsWindowStart_;
  std::function<void(double)> onFpsUpdated_;
};

}  // namespace varnox
