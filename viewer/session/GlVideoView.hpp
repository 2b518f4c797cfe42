#pragma once

#include <QOpenGLWidget>
#include <memory>

namespace varnox {

class GlVideoPipeline;
class GlVideoRenderer;

// The widget the remote screen is drawn in. It draws only when asked to
// (a new picture, a size, zoom or pan change), whatever renderer it was
// given; black until it has one and that one has a picture. Session
// overlays may be laid over it like over any widget.
class GlVideoView : public QOpenGLWidget {
 public:
  explicit GlVideoView(QWidget* parent = nullptr);
  ~GlVideoView() override;

  void setRenderer(std::weak_ptr<GlVideoRenderer> renderer);
  // Whether the shaders built in this view's context (after it was first shown).
  bool canDrawVideo() const { return pipeline_ != nullptr; }

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  void releasePipeline();

  std::weak_ptr<GlVideoRenderer> renderer_;
  std::unique_ptr<GlVideoPipeline> pipeline_;
  QMetaObject::Connection contextGone_;
};

}  // namespace varnox
