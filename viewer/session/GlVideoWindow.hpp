#pragma once

#include <QOpenGLWindow>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/video/DecodedPicture.hpp"
#include "viewer/session/VideoSurface.hpp"

namespace varnox {

class GlVideoPipeline;

// The video surface of machines with a GPU: a native OpenGL window that the
// GPU draws each picture into once, converted from YCbCr by a shader, with
// the overlays drawn over it. It draws on the main thread whenever its
// renderer asks, and takes no input: events go to the widgets under it.
class GlVideoWindow : public QOpenGLWindow, public VideoSurface {
 public:
  GlVideoWindow();
  ~GlVideoWindow() override;

  QWindow& window() override { return *this; }
  void setRenderer(std::weak_ptr<GlVideoRenderer> renderer) override;
  std::shared_ptr<VideoPresenter> presenter() override;
  void setOverlays(std::vector<OverlayImage> overlays, const QRegion& changed) override;
  std::uint64_t picturesShown() const override { return picturesShown_.load(); }

  // Whether the shaders built in this window's context (after it was first shown).
  bool canDrawVideo() const { return pipeline_ != nullptr; }

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  class Presenter;
  void releasePipeline();

  std::shared_ptr<Presenter> presenter_;
  std::weak_ptr<GlVideoRenderer> renderer_;
  std::unique_ptr<GlVideoPipeline> pipeline_;
  std::vector<OverlayImage> overlays_;
  std::weak_ptr<const platform::DecodedPicture> lastShown_;
  std::atomic<std::uint64_t> picturesShown_{0};
  QMetaObject::Connection contextGone_;
};

}  // namespace varnox
