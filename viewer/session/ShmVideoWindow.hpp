#pragma once

#include <QWindow>
#include <memory>
#include <string>

#include "viewer/session/ShmVideoPresenter.hpp"
#include "viewer/session/VideoSurface.hpp"

namespace varnox {

// The video surface of machines whose OpenGL is a software rasteriser,
// which would spend tens of milliseconds on every picture: a plain native
// window that the CPU presenter draws in from its own thread. It takes no
// input: events go to the widgets under it.
class ShmVideoWindow : public QWindow, public VideoSurface {
 public:
  // On the X server named, the one the application shows its windows on.
  ShmVideoWindow(std::string displayName, unsigned threads);
  ~ShmVideoWindow() override;

  QWindow& window() override { return *this; }
  void setRenderer(std::weak_ptr<GlVideoRenderer> renderer) override;
  std::shared_ptr<VideoPresenter> presenter() override { return presenter_; }
  void setOverlays(std::vector<OverlayImage> overlays, const QRegion& changed) override;
  std::uint64_t picturesShown() const override { return presenter_->picturesShown(); }

 protected:
  void exposeEvent(QExposeEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void tellSize();

  std::shared_ptr<ShmVideoPresenter> presenter_;
};

}  // namespace varnox
