/*
 * Paints the newest picture of a renderer into a native OpenGL window, with overlay images on top.
 * Redraw requests reach the main thread through the presenter, which folds them into one queued
 * update; paintGL then takes a snapshot from the renderer, uploads, places and draws the picture,
 * and paints the overlays last. Without a pipeline, renderer or picture the background is black,
 * and overlays still show.
 */
#include "viewer/session/GlVideoWindow.hpp"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>

#include "viewer/session/GlVideoPipeline.hpp"
#include "viewer/session/GlVideoRenderer.hpp"
#include "viewer/session/VideoGeometry.hpp"

namespace varnox {

// Asks for a paint on the main thread, once however many pictures arrive
// before it runs.
class GlVideoWindow::Presenter : public VideoPresenter, public std::enable_shared_from_this<Presenter> {
 public:
  explicit Presenter(GlVideoWindow& window) : window_(&window) {}

  void redraw() override {
    if (pending_.exchange(true)) return;
    // Queued on the application object, as the window may be destroyed while another thread asks;
    // the weak pointer covers the presenter going too.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = weak_from_this()] {
          std::shared_ptr<Presenter> self = weak.lock();
          if (!self) return;
          // Cleared before the paint reads the renderer, so a picture that arrives later can queue
          // an update of its own.
          self->pending_ = false;
          if (self->window_) self->window_->update();
        },
        Qt::QueuedConnection);
  }

 private:
  // Read on the main thread only.
  QPointer<GlVideoWindow> window_;
  std::atomic<bool> pending_{false};
};

GlVideoWindow::GlVideoWindow() : QOpenGLWindow(NoPartialUpdate) {
  presenter_ = std::make_shared<Presenter>(*this);
  setFlags(flags() | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
}

GlVideoWindow::~GlVideoWindow() {
  // The base class destroys the context after this: no call back into a
  // window that is half gone.
  disconnect(contextGone_);
  releasePipeline();
}

std::shared_ptr<VideoPresenter> GlVideoWindow::presenter() { return presenter_; }

void GlVideoWindow::setRenderer(std::weak_ptr<GlVideoRenderer> renderer) {
  renderer_ = std::move(renderer);
  update();
}

void GlVideoWindow::setOverlays(std::vector<OverlayImage> overlays, const QRegion&) {
  overlays_ = std::move(overlays);
  update();
}

void GlVideoWindow::initializeGL() {
  QOpenGLContext* current = context();
  pipeline_ = GlVideoPipeline::create(*current);
  disconnect(contextGone_);
  contextGone_ = connect(current, &QOpenGLContext::aboutToBeDestroyed, this, [this] { releasePipeline(); });
}

void GlVideoWindow::releasePipeline() {
  if (!pipeline_) return;
  // The pipeline's destructor deletes GL textures, which needs the context current.
  makeCurrent();
  pipeline_.reset();
  doneCurrent();
}

void GlVideoWindow::paintGL() {
  const qreal ratio = devicePixelRatio();
  // Rounds to device pixels: 1003 at a ratio of 1.25 is 1253.75 and gives 1254.
  const int width = static_cast<int>(this->width() * ratio + 0.5);
  const int height = static_cast<int>(this->height() * ratio + 0.5);
  // The default framebuffer keeps the viewport of the size it was first drawn at.
  context()->functions()->glViewport(0, 0, width, height);
  std::shared_ptr<GlVideoRenderer> renderer = renderer_.lock();
  // The copy keeps the picture alive through the draw even if a newer one replaces it meanwhile.
  GlVideoRenderer::Shown shown;
  if (renderer) shown = renderer->shown();
  if (!pipeline_ || !shown.frame.picture) {
    QOpenGLFunctions* gl = context()->functions();
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
  } else {
    const platform::DecodedPicture& picture = *shown.frame.picture;
    pipeline_->upload(shown.frame.picture);
    VideoPlacement placement =
        placeVideo(picture.width(), picture.height(), width, height, shown.zoom, shown.panX, shown.panY);
    pipeline_->draw(clipQuad(placement, width, height), isFullRange(shown.frame));
    // Repaints of one picture count once; the weak reference tells them apart without holding the
    // picture's memory.
    if (lastShown_.lock() != shown.frame.picture) {
      lastShown_ = shown.frame.picture;
      picturesShown_ += 1;
    }
  }
  if (overlays_.empty()) return;
  QPainter painter(this);
  for (const OverlayImage& overlay : overlays_) {
    // Overlay places are in device pixels but QPainter works in logical ones: at a ratio of 2, an
    // x of 200 becomes 100.
    QRectF place(overlay.place.x() / ratio, overlay.place.y() / ratio, overlay.place.width() / ratio,
                 overlay.place.height() / ratio);
    painter.drawImage(place, overlay.image, QRectF(overlay.image.rect()));
  }
}

}  // namespace varnox
