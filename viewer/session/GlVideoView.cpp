#include "viewer/session/GlVideoView.hpp"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include "viewer/session/GlVideoPipeline.hpp"
#include "viewer/session/GlVideoRenderer.hpp"

namespace varnox {

GlVideoView::GlVideoView(QWidget* parent) : QOpenGLWidget(parent) {}

GlVideoView::~GlVideoView() {
  // The base class destroys the context after this: no call back into a
  // view that is half gone.
  disconnect(contextGone_);
  releasePipeline();
}

void GlVideoView::setRenderer(std::weak_ptr<GlVideoRenderer> renderer) {
  renderer_ = std::move(renderer);
  update();
}

void GlVideoView::initializeGL() {
  QOpenGLContext* current = context();
  pipeline_ = GlVideoPipeline::create(*current);
  // Moving the widget to another window makes a new context: the textures
  // and shaders of the old one go with it.
  disconnect(contextGone_);
  contextGone_ = connect(current, &QOpenGLContext::aboutToBeDestroyed, this, [this] { releasePipeline(); });
}

void GlVideoView::releasePipeline() {
  if (!pipeline_) return;
  makeCurrent();
  pipeline_.reset();
  doneCurrent();
}

void GlVideoView::paintGL() {
  std::shared_ptr<GlVideoRenderer> renderer = renderer_.lock();
  if (!pipeline_ || !renderer) {
    QOpenGLFunctions* gl = context()->functions();
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  qreal ratio = devicePixelRatioF();
  renderer->paint(*pipeline_, static_cast<int>(width() * ratio + 0.5), static_cast<int>(height() * ratio + 0.5));
}

}  // namespace varnox
