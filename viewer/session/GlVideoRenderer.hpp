#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/base/MonotonicClock.hpp"
#include "platform/dispatch/MainExecutor.hpp"
#include "viewer/session/DecodedFrame.hpp"
#include "viewer/session/GlVideoView.hpp"

namespace varnox {

class GlVideoPipeline;

// Shows the remote screen in a video view: keeps the newest decoded picture
// and draws it on demand on the main thread, letterboxed, converted from
// BT.709 YCbCr on the GPU, scaled by the zoom and moved by the pan. It also
// counts the pictures per second it is given.
class GlVideoRenderer : public std::enable_shared_from_this<GlVideoRenderer> {
 public:
  GlVideoRenderer(platform::MainExecutor& main, platform::MonotonicClock& clock);

  // Main thread. Draws in `view` from now on and redraws there; the view it
  // drew in before keeps what it showed.
  void attachTo(GlVideoView& view);
  GlVideoView* view() const { return view_; }

  // Any thread (the decode thread in practice).
  void submit(DecodedFrame frame);
  // Any thread: the view draws again, on the main thread.
  void requestRedraw();

  struct VideoSize {
    double width = 0;
    double height = 0;
    bool operator==(const VideoSize&) const = default;
  };
  // The newest picture's own size in pixels; 0 x 0 before the first.
  VideoSize currentVideoSize() const;

  // Main thread; every change redraws.
  float zoomScale() const { return zoomScale_; }
  void setZoomScale(float zoom);
  float panX() const { return panX_; }
  float panY() const { return panY_; }
  void setPanOffset(float x, float y);

  // Main thread: receives the pictures per second about once a second
  // while pictures arrive.
  void setOnFpsUpdated(std::function<void(double)> onFpsUpdated);

  // Main thread, from the view's paint with its context current: draws the
  // newest picture into a target of the given size in pixels.
  void paint(GlVideoPipeline& pipeline, int targetWidth, int targetHeight);

 private:
  platform::MainExecutor& main_;
  platform::MonotonicClock& clock_;
  QPointer<GlVideoView> view_;
  float zoomScale_ = 1;
  float panX_ = 0;
  float panY_ = 0;

  mutable std::mutex frameMutex_;
  DecodedFrame latestFrame_;
  VideoSize currentVideoSize_;
  int frameCount_ = 0;
  platform::MonotonicClock::TimePoint fpsWindowStart_;
  std::function<void(double)> onFpsUpdated_;
};

}  // namespace varnox
