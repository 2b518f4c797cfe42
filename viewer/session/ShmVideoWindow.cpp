/*
 * Turns a Qt window's expose and resize events into the native window id and pixel size that a
 * shared presenter draws with, and passes on the renderer and overlays.
 */
#include "viewer/session/ShmVideoWindow.hpp"

#include <QExposeEvent>
#include <QResizeEvent>

namespace varnox {

ShmVideoWindow::ShmVideoWindow(std::string displayName, unsigned threads)
    : presenter_(std::make_shared<ShmVideoPresenter>(std::move(displayName), threads)) {
  setSurfaceType(QSurface::RasterSurface);
  setFlags(flags() | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
}

ShmVideoWindow::~ShmVideoWindow() {
  // The presenter may outlive the window for a moment, in a renderer's hands.
  presenter_->setWindow(0, 0, 0);
}

void ShmVideoWindow::setRenderer(std::weak_ptr<GlVideoRenderer> renderer) {
  presenter_->setRenderer(std::move(renderer));
}

void ShmVideoWindow::setOverlays(std::vector<OverlayImage> overlays, const QRegion& changed) {
  presenter_->setOverlays(std::move(overlays), changed);
}

void ShmVideoWindow::exposeEvent(QExposeEvent* event) {
  QWindow::exposeEvent(event);
  if (!isExposed()) return;
  // The size goes first, so that the redraw asked for next already has the current window and
  // dimensions.
  tellSize();
  presenter_->exposed();
}

void ShmVideoWindow::resizeEvent(QResizeEvent* event) {
  QWindow::resizeEvent(event);
  // winId() would create the native window if there were none, so an earlier resize is left to the
  // first expose.
  if (handle() != nullptr) tellSize();
}

void ShmVideoWindow::tellSize() {
  const qreal ratio = devicePixelRatio();
  // Converts device-independent units to the nearest pixel: 801 at a ratio of 1.25 gives 1001.25,
  // stored as 1001.
  presenter_->setWindow(static_cast<unsigned long>(winId()), static_cast<int>(width() * ratio + 0.5),
                        static_cast<int>(height() * ratio + 0.5));
}

}  // namespace varnox
