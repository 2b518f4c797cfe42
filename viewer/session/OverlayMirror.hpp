#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "viewer/session/VideoSurface.hpp"

namespace varnox {

// Keeps pictures of the widgets laid over the video: a native video window
// covers every widget at its place, so the surface draws these pictures
// over the video instead. The widgets themselves stay where they are and
// take their own input through the window, which lets events pass. Each
// paint, move, resize, show or hide of a widget or of one of its children
// makes a new picture, all of them at once after the events of the moment.
// Main thread.
class OverlayMirror : public QObject {
 public:
  using Publish = std::function<void(std::vector<OverlayImage> overlays, const QRegion& changed)>;

  // `base` is the widget the surface covers: places are taken in its
  // pixels, from its top left corner.
  OverlayMirror(QWidget& base, Publish publish);

  // The widgets are drawn in the order of their parents' stacking.
  void add(QWidget* overlay);
  // Draws them all again, as when the surface was exposed.
  void refreshAll();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Entry {
    QPointer<QWidget> widget;
    QImage image;
    QRect place;  // empty while hidden
    bool repaint = true;
  };

  void watch(QObject* object);
  Entry* entryOf(QObject* object);
  void schedule();
  void refresh();
  QRect placeOf(QWidget& widget) const;

  QWidget& base_;
  Publish publish_;
  std::vector<Entry> entries_;
  bool scheduled_ = false;
  // Paints of our own rendering are not changes.
  bool rendering_ = false;
};

}  // namespace varnox
