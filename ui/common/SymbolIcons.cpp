#include "ui/common/SymbolIcons.hpp"

#include <QPainter>
#include <QPainterPath>

namespace varnox::ui {
namespace {

// A monitor in the unit square's area `frame` (fractions): the screen as a
// rounded outline, then the neck and the foot under it.
void drawMonitor(QPainter& painter, const QRectF& frame, double unit) {
  const double stroke = unit * 0.085;
  QRectF screen(frame.left(), frame.top(), frame.width(), frame.height() * 0.74);
  screen.adjust(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
  QPen pen(painter.pen().color(), stroke);
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(screen, unit * 0.09, unit * 0.09);

  const double neckTop = screen.bottom() + stroke / 2;
  const double footY = frame.bottom() - stroke / 2;
  const double centre = frame.center().x();
  painter.drawLine(QPointF(centre, neckTop), QPointF(centre, footY));
  painter.drawLine(QPointF(centre - frame.width() * 0.22, footY), QPointF(centre + frame.width() * 0.22, footY));
}

}  // namespace

QPixmap symbolPixmap(Symbol symbol, int pixels, const QColor& color) {
  QPixmap pixmap(pixels, pixels);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(color);
  const double unit = pixels;
  switch (symbol) {
    case Symbol::display:
      drawMonitor(painter, QRectF(unit * 0.06, unit * 0.14, unit * 0.88, unit * 0.74), unit);
      break;
    case Symbol::display2: {
      // The rear monitor shows only where the front one leaves it visible.
      const QRectF rear(unit * 0.04, unit * 0.08, unit * 0.6, unit * 0.52);
      const QRectF front(unit * 0.34, unit * 0.32, unit * 0.62, unit * 0.6);
      QPainterPath visible;
      visible.addRect(QRectF(0, 0, unit, unit));
      QPainterPath covered;
      covered.addRect(front.adjusted(-unit * 0.06, -unit * 0.06, unit, unit));
      painter.save();
      painter.setClipPath(visible.subtracted(covered));
      drawMonitor(painter, rear, unit * 0.8);
      painter.restore();
      drawMonitor(painter, front, unit * 0.85);
      break;
    }
  }
  return pixmap;
}

QIcon symbolIcon(Symbol symbol, const QColor& color) {
  QIcon icon;
  for (int pixels : {16, 22, 24, 32, 48, 64, 128}) icon.addPixmap(symbolPixmap(symbol, pixels, color));
  return icon;
}

}  // namespace varnox::ui
