#pragma once

// Video surfaces shown in windows of the tests' X server, and what the
// server really shows of them: the video is a native window that only a
// grab of the screen sees, with whatever is drawn over it.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <functional>
#include <memory>

#include "viewer/session/VideoPath.hpp"
#include "viewer/session/VideoSurface.hpp"

namespace varnox::test {

// The widget's area as the X server shows it now.
inline QImage onScreen(QWidget& widget) {
  QWidget* top = widget.window();
  QPoint at = widget.mapTo(top, QPoint(0, 0));
  QScreen* screen = top->screen() != nullptr ? top->screen() : QGuiApplication::primaryScreen();
  return screen->grabWindow(top->winId(), at.x(), at.y(), widget.width(), widget.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// Runs the events until the screen shows the widget as `check` wants (the
// CPU path draws on a thread of its own), or the patience runs out; then
// gives what it last showed.
inline QImage screenWhen(QWidget& widget, const std::function<bool(const QImage&)>& check,
                         std::chrono::milliseconds wait = std::chrono::seconds(60)) {
  QImage shown;
  // A check that never passes is reported by the caller, from what was shown last.
  (void)QTest::qWaitFor(
      [&] {
        shown = onScreen(widget);
        return check(shown);
      },
      static_cast<int>(wait.count()));
  return shown;
}

// A window with a video surface of one path filling it.
class ShownSurface {
 public:
  ShownSurface(VideoPath path, int width, int height) : window_(std::make_unique<QWidget>()) {
    std::unique_ptr<VideoSurface> made = makeVideoSurface(path);
    surface_ = made.release();
    QWidget* container = QWidget::createWindowContainer(&surface_->window(), window_.get());
    container->setGeometry(0, 0, width, height);
    window_->resize(width, height);
    window_->show();
    // A loaded machine may take long to map the window; it is shown in the end.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get(), 60000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return surface_->window().isExposed(); }, 60000));
  }

  VideoSurface& surface() { return *surface_; }
  QWidget& widget() { return *window_; }

 private:
  std::unique_ptr<QWidget> window_;
  VideoSurface* surface_ = nullptr;  // owned by its container
};

}  // namespace varnox::test
