/*
 * Turns changes of overlay widgets into pictures for the video surface. An event filter on the
 * overlays and their child widgets marks the entry that changed and asks for a refresh; requests
 * made before it runs collapse into one. The refresh drops deleted widgets, renders what is marked
 * and hands over the full list of visible pictures with the region that changed.
 */
#include "viewer/session/OverlayMirror.hpp"

#include <QChildEvent>
#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace varnox {

OverlayMirror::OverlayMirror(QWidget& base, Publish publish)
    : QObject(&base), base_(base), publish_(std::move(publish)) {}

void OverlayMirror::add(QWidget* overlay) {
  entries_.push_back({overlay, {}, {}, true});
  watch(overlay);
  schedule();
}

void OverlayMirror::refreshAll() {
  for (Entry& entry : entries_) entry.repaint = true;
  schedule();
}

// A Qt event filter sees the events of the object it is installed on, so the whole widget subtree
// is walked; children added later come in through ChildAdded.
void OverlayMirror::watch(QObject* object) {
  object->installEventFilter(this);
  for (QObject* child : object->children())
    if (child->isWidgetType()) watch(child);
}

OverlayMirror::Entry* OverlayMirror::entryOf(QObject* object) {
  for (QObject* at = object; at != nullptr; at = at->parent()) {
    for (Entry& entry : entries_)
      if (entry.widget == at) return &entry;
  }
  return nullptr;
}

bool OverlayMirror::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded: {
      QObject* child = static_cast<QChildEvent*>(event)->child();
      if (child->isWidgetType()) watch(child);
      break;
    }
    case QEvent::Paint:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Resize:
      // Rendering sends paint events through this same filter; without the flag a refresh would
      // mark its own entries and schedule the next one without end.
      if (rendering_) break;
      if (Entry* entry = entryOf(watched)) {
        entry->repaint = true;
        schedule();
      }
      break;
    case QEvent::Move:
    case QEvent::ZOrderChange:
      if (entryOf(watched) != nullptr) schedule();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void OverlayMirror::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] { refresh(); });
}

// Position and size are rounded on their own: at ratio 1.5 a widget at (10, 20) of 101 by 30
// becomes (15, 30) of 152 by 45.
QRect OverlayMirror::placeOf(QWidget& widget) const {
  const qreal ratio = base_.devicePixelRatioF();
  QPoint topLeft = base_.mapFromGlobal(widget.mapToGlobal(QPoint(0, 0)));
  return QRect(static_cast<int>(std::lround(topLeft.x() * ratio)), static_cast<int>(std::lround(topLeft.y() * ratio)),
               static_cast<int>(std::lround(widget.width() * ratio)),
               static_cast<int>(std::lround(widget.height() * ratio)));
}

void OverlayMirror::refresh() {
  scheduled_ = false;
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& entry) { return !entry.widget; }),
                 entries_.end());
  // Back to front, as the widgets are stacked among their siblings.
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    QWidget* parentA = a.widget->parentWidget();
    if (parentA == nullptr || parentA != b.widget->parentWidget()) return false;
    const QObjectList& siblings = parentA->children();
    return siblings.indexOf(a.widget.data()) < siblings.indexOf(b.widget.data());
  });
  QRegion changed;
  std::vector<OverlayImage> overlays;
  const qreal ratio = base_.devicePixelRatioF();
  for (Entry& entry : entries_) {
    QWidget& widget = *entry.widget;
    QRect place = widget.isVisible() && !widget.size().isEmpty() ? placeOf(widget) : QRect();
    if (place != entry.place) {
      // The old place counts as well, so that the surface is redrawn where the widget was.
      changed += entry.place;
      changed += place;
      entry.place = place;
    }
    if (place.isEmpty()) {
      // A null picture has size 0 by 0, so showing the widget again fails the size test below and
      // renders it afresh.
      entry.image = QImage();
      continue;
    }
    if (entry.repaint || entry.image.size() != place.size()) {
      QImage image(place.size(), QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(ratio);
      image.fill(Qt::transparent);
      rendering_ = true;
      // Without DrawWindowBackground, parts that nothing paints stay transparent.
      widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
      rendering_ = false;
      entry.image = std::move(image);
      entry.repaint = false;
      changed += place;
    }
    overlays.push_back({entry.image, place});
  }
  if (!changed.isEmpty()) publish_(std::move(overlays), changed);
}

}  // namespace varnox
