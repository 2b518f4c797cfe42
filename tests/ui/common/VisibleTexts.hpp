#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTextItem>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

// What a user sees of a window's texts, read from its painting: each widget
// is painted on its own, in the order the window paints them, into a device
// that keeps every run of text with where it lands and what clips it, and
// every opaque fill that may cover it later. From that it tells which texts
// are cut (by their widget, an enclosing widget or the window's edge),
// elided or drawn otherwise than written, and which visible texts overlap.
namespace varnox::test {

struct DrawnText {
  QString text;
  // Where the run would be, whole, in the window's coordinates.
  QRectF rect;
  // What its painting was allowed to touch: its widget, its own clip, and the
  // enclosing widgets on every axis they do not scroll.
  QRegion allowed;
  // What remains visible after everything painted later.
  QRegion visible;
  const QWidget* widget = nullptr;
};

namespace visible_texts_detail {

// One painted primitive of one widget: a run of text, or a fill that hides
// what lies under it.
struct Mark {
  bool isText = false;
  QString text;
  QRectF rect;
  QRegion clip;
  QRegion fill;
};

class RecordingEngine final : public QPaintEngine {
 public:
  RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  Type type() const override { return QPaintEngine::User; }

  void drawTextItem(const QPointF& origin, const QTextItem& item) override {
    if (item.text().trimmed().isEmpty()) return;
    QRectF logical(origin.x(), origin.y() - item.ascent(), item.width(), item.ascent() + item.descent());
    Mark mark;
    mark.isText = true;
    mark.text = item.text();
    mark.rect = painter()->deviceTransform().mapRect(logical);
    mark.clip = currentClip();
    marks.push_back(std::move(mark));
  }

  void drawPath(const QPainterPath& path) override {
    if (!fillsOpaquely()) return;
    addFill(QRegion(path.toFillPolygon(painter()->deviceTransform()).toPolygon()));
  }
  void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
    if (mode == PolylineMode || !fillsOpaquely()) return;
    QPolygonF polygon;
    for (int i = 0; i < count; ++i) polygon << points[i];
    addFill(QRegion(painter()->deviceTransform().map(polygon).toPolygon()));
  }
  void drawPixmap(const QRectF& target, const QPixmap& pixmap, const QRectF&) override {
    if (!pixmap.hasAlphaChannel()) addOpaqueRect(target);
  }
  void drawImage(const QRectF& target, const QImage& image, const QRectF&, Qt::ImageConversionFlags) override {
    if (!image.hasAlphaChannel()) addOpaqueRect(target);
  }
  void drawTiledPixmap(const QRectF& target, const QPixmap& pixmap, const QPointF&) override {
    if (!pixmap.hasAlphaChannel()) addOpaqueRect(target);
  }

  std::vector<Mark> marks;

 private:
  QRegion currentClip() const {
    QRegion clip = systemClip();
    if (painter()->hasClipping()) {
      QRegion own = painter()->deviceTransform().map(painter()->clipRegion());
      clip = clip.isEmpty() ? own : clip & own;
    }
    return clip;
  }
  bool fillsOpaquely() const {
    const QBrush& brush = painter()->brush();
    return brush.style() != Qt::NoBrush && brush.isOpaque() && painter()->opacity() >= 1.0 &&
           painter()->compositionMode() == QPainter::CompositionMode_SourceOver;
  }
  void addOpaqueRect(const QRectF& target) {
    if (painter()->opacity() < 1.0) return;
    addFill(QRegion(painter()->deviceTransform().mapRect(target).toAlignedRect()));
  }
  void addFill(const QRegion& region) {
    Mark mark;
    QRegion clip = currentClip();
    mark.fill = clip.isEmpty() ? region : region & clip;
    if (!mark.fill.isEmpty()) marks.push_back(std::move(mark));
  }
};

class RecordingDevice final : public QPaintDevice {
 public:
  explicit RecordingDevice(QSize size) : size_(size) {}
  ~RecordingDevice() override = default;
  QPaintEngine* paintEngine() const override { return &engine; }
  mutable RecordingEngine engine;

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
        return size_.width();
      case PdmHeight:
        return size_.height();
      case PdmWidthMM:
        return size_.width() * 254 / 960;
      case PdmHeightMM:
        return size_.height() * 254 / 960;
      case PdmNumColors:
        return 0x7fffffff;
      case PdmDepth:
        return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(devicePixelRatioFScale());
      default:
        return QPaintDevice::metric(metric);
    }
  }

 private:
  QSize size_;
};

// A widget whose picture the toolkit does not paint (a video surface, a
// native window of its own): it is taken as one opaque fill.
inline bool paintsOutsideTheToolkit(const QWidget& widget) {
  return widget.inherits("QOpenGLWidget") || (widget.internalWinId() != 0 && !widget.isWindow());
}

inline QRect rectInWindow(const QWidget& widget) {
  return QRect(widget.mapTo(widget.window(), QPoint(0, 0)), widget.size());
}

// The enclosing widgets' clip; `scrolling` false leaves out the axes along
// which a scroll area moves its content, at the scroll area and above it (a
// text half out of view there is only scrolled away).
inline QRegion enclosingClip(const QWidget& widget, bool scrolling) {
  constexpr int far = 1 << 24;
  const QWidget* window = widget.window();
  QRect clip(-far, -far, 2 * far, 2 * far);
  bool freeX = false;
  bool freeY = false;
  auto cut = [&](QRect area) {
    if (freeX) {
      area.setLeft(-far);
      area.setRight(far);
    }
    if (freeY) {
      area.setTop(-far);
      area.setBottom(far);
    }
    clip &= area;
  };
  for (const QWidget* up = widget.parentWidget(); up != nullptr && up != window; up = up->parentWidget()) {
    auto* scroller = qobject_cast<const QAbstractScrollArea*>(up->parentWidget());
    if (!scrolling && scroller != nullptr && scroller->viewport() == up) {
      freeX = freeX || scroller->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
      freeY = freeY || scroller->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
    }
    cut(rectInWindow(*up));
  }
  cut(window->rect());
  return QRegion(clip);
}

struct Painted {
  const QWidget* widget;
  Mark mark;
};

inline void paintInOrder(QWidget& widget, std::vector<Painted>& out) {
  if (!widget.isVisible() || widget.size().isEmpty()) return;
  QWidget* window = widget.window();
  if (paintsOutsideTheToolkit(widget)) {
    Mark fill;
    fill.fill = QRegion(rectInWindow(widget)) & enclosingClip(widget, true);
    out.push_back({&widget, std::move(fill)});
    return;
  }
  RecordingDevice device(window->size());
  QWidget::RenderFlags flags = &widget == window ? QWidget::DrawWindowBackground : QWidget::RenderFlags();
  widget.render(&device, widget.mapTo(window, QPoint(0, 0)), QRegion(), flags);
  const QRegion fullClip = enclosingClip(widget, true);
  for (Mark& mark : device.engine.marks) {
    if (!mark.isText) mark.fill &= fullClip;
    out.push_back({&widget, std::move(mark)});
  }
  for (QObject* child : widget.children()) {
    auto* childWidget = qobject_cast<QWidget*>(child);
    if (childWidget != nullptr && !childWidget->isWindow()) paintInOrder(*childWidget, out);
  }
}

inline bool noticeable(const QRegion& region) {
  for (const QRect& part : region) {
    if (part.width() >= 2 && part.height() >= 2) return true;
  }
  return false;
}

}  // namespace visible_texts_detail

// The texts of a window as its user sees them, in painting order; texts
// hidden entirely (scrolled away, covered) are left out.
inline std::vector<DrawnText> visibleTexts(QWidget& window) {
  using namespace visible_texts_detail;
  std::vector<Painted> painted;
  paintInOrder(window, painted);
  std::vector<DrawnText> texts;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < painted.size(); ++i) {
    if (!painted[i].mark.isText) continue;
    const Painted& item = painted[i];
    DrawnText text;
    text.text = item.mark.text;
    text.rect = item.mark.rect;
    text.widget = item.widget;
    QRegion own = item.mark.clip.isEmpty() ? QRegion(rectInWindow(*item.widget)) : item.mark.clip;
    text.allowed = own & enclosingClip(*item.widget, false);
    QRegion visible = QRegion(item.mark.rect.toAlignedRect()) & own & enclosingClip(*item.widget, true);
    for (std::size_t later = i + 1; later < painted.size() && !visible.isEmpty(); ++later) {
      if (!painted[later].mark.isText) visible -= painted[later].mark.fill;
    }
    if (!noticeable(visible)) continue;
    text.visible = visible;
    texts.push_back(std::move(text));
  }
  return texts;
}

// The texts a widget was given, against which what it draws is compared; a
// widget of a kind it does not know gives none, and its runs are then only
// checked for where they fall. A hook's texts, when it gives any, stand in
// for the toolkit's (a label that shows a shortened text gives its whole one).
using SourceTexts = std::function<QStringList(const QWidget&)>;

// A button's or menu entry's text as drawn: "&&" shows one "&", a single
// "&" marks the shortcut key and is not drawn.
inline QString withoutShortcutMarks(QString text) {
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(u'&');
  text.replace(u'\x01', u'&');
  return text;
}

inline QStringList standardSourceTexts(const QWidget& widget) {
  if (auto* label = qobject_cast<const QLabel*>(&widget)) return {label->text()};
  if (auto* button = qobject_cast<const QAbstractButton*>(&widget)) return {withoutShortcutMarks(button->text())};
  if (auto* field = qobject_cast<const QLineEdit*>(&widget)) return {field->displayText(), field->placeholderText()};
  if (auto* picker = qobject_cast<const QComboBox*>(&widget)) {
    QStringList items;
    for (int i = 0; i < picker->count(); ++i) items << picker->itemText(i);
    return items;
  }
  if (auto* menu = qobject_cast<const QMenu*>(&widget)) {
    QStringList items;
    for (const QAction* action : menu->actions()) {
      items << withoutShortcutMarks(action->text()).split(u'\t')
            << action->shortcut().toString(QKeySequence::NativeText);
    }
    return items;
  }
  return {};
}

struct LayoutCheck {
  // Source texts of the program's own widgets.
  SourceTexts sourceTexts;
  // Object names of widgets whose text may end in an ellipsis where it does
  // not fit (texts from elsewhere, of any length).
  std::set<QString> mayElide;
};

// One line per fault of the window's texts; none when every visible text is
// whole, as written, and apart from every other.
inline std::vector<std::string> textLayoutFaults(QWidget& window, const LayoutCheck& check = {}) {
  std::vector<std::string> faults;
  const std::vector<DrawnText> texts = visibleTexts(window);
  auto describe = [](const DrawnText& text) {
    QString name = text.widget->objectName();
    return "\"" + text.text.toStdString() + "\" (" + text.widget->metaObject()->className() +
           (name.isEmpty() ? std::string() : " " + name.toStdString()) + ")";
  };
  auto mayElide = [&](const QWidget* widget) {
    for (const QWidget* up = widget; up != nullptr; up = up->parentWidget()) {
      if (check.mayElide.count(up->objectName()) != 0) return true;
    }
    return false;
  };
  for (const DrawnText& text : texts) {
    // Contents of a field scroll inside it; what it shows of them is no fault.
    auto* field = qobject_cast<const QLineEdit*>(text.widget);
    bool fieldContents =
        field != nullptr && !field->displayText().isEmpty() && field->displayText().contains(text.text.trimmed());
    QRectF whole = text.rect.adjusted(1, 1, -1, -1);
    if (!fieldContents && !whole.isEmpty() && !(QRegion(whole.toAlignedRect()) - text.allowed).isEmpty()) {
      QRect shown = (QRegion(text.rect.toAlignedRect()) & text.allowed).boundingRect();
      faults.push_back(describe(text) + " is cut: " + std::to_string(shown.width()) + " of " +
                       std::to_string(static_cast<int>(std::ceil(text.rect.width()))) + " px wide and " +
                       std::to_string(shown.height()) + " of " +
                       std::to_string(static_cast<int>(std::ceil(text.rect.height()))) + " px high are shown");
    }
    QStringList sources = check.sourceTexts ? check.sourceTexts(*text.widget) : QStringList();
    if (sources.isEmpty()) sources = standardSourceTexts(*text.widget);
    sources.removeAll(QString());
    if (sources.isEmpty() || fieldContents) continue;
    const QString run = text.text.trimmed();
    bool written = std::any_of(sources.begin(), sources.end(), [&](const QString& s) { return s.contains(run); });
    if (written) continue;
    if (run.contains(u'…')) {
      if (!mayElide(text.widget))
        faults.push_back(describe(text) + " is elided from \"" + sources.join(" | ").toStdString() + "\"");
    } else {
      faults.push_back(describe(text) + " is drawn otherwise than its text \"" + sources.join(" | ").toStdString() +
                       "\"");
    }
  }
  // Buttons and menu entries read a single "&" as the mark of a shortcut key,
  // and then draw the text without it.
  std::set<const QWidget*> seen;
  for (const DrawnText& text : texts) {
    if (!seen.insert(text.widget).second) continue;
    QStringList marked;
    if (auto* button = qobject_cast<const QAbstractButton*>(text.widget)) marked << button->text();
    if (auto* menu = qobject_cast<const QMenu*>(text.widget)) {
      for (const QAction* action : menu->actions()) marked << action->text();
    }
    for (const QString& written : marked) {
      if (QString(written).remove(QStringLiteral("&&")).contains(u'&')) {
        faults.push_back(describe(text) + " takes the \"&\" of \"" + written.toStdString() + "\" for a shortcut mark");
      }
    }
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      if (texts[i].widget == texts[j].widget) continue;
      if (visible_texts_detail::noticeable(texts[i].visible & texts[j].visible)) {
        faults.push_back(describe(texts[i]) + " and " + describe(texts[j]) + " overlap");
      }
    }
  }
  return faults;
}

}  // namespace varnox::test
