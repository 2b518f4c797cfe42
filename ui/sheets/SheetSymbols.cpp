/*
 * Builds each symbol as a vector path in a unit square and fills it into a transparent pixmap.
 * sheetSymbol scales its painter so that the unit square covers the whole pixmap, then fills the
 * path that shape picks, without a pen. Details such as a cross or a tick are therefore outlines
 * of strokes subtracted from filled shapes, and whatever lies behind the symbol shows through
 * them.
 */
#include "ui/sheets/SheetSymbols.hpp"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <cmath>

namespace varnox::ui {
namespace {

QPainterPath circle(double centreX, double centreY, double radius) {
  QPainterPath path;
  path.addEllipse(QPointF(centreX, centreY), radius, radius);
  return path;
}

// The outline of a stroke along `line`, to cut out of a filled shape.
QPainterPath stroked(const QPainterPath& line, double width) {
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  return stroker.createStroke(line);
}

// Shapes in a unit square (0 to 1 on both axes).
QPainterPath closeCircle() {
  QPainterPath cross;
  cross.moveTo(0.34, 0.34);
  cross.lineTo(0.66, 0.66);
  cross.moveTo(0.66, 0.34);
  cross.lineTo(0.34, 0.66);
  return circle(0.5, 0.5, 0.5).subtracted(stroked(cross, 0.1));
}

QPainterPath checkmarkCircle() {
  QPainterPath tick;
  tick.moveTo(0.29, 0.52);
  tick.lineTo(0.44, 0.67);
  tick.lineTo(0.72, 0.36);
  return circle(0.5, 0.5, 0.5).subtracted(stroked(tick, 0.11));
}

QPainterPath personCircle() {
  QPainterPath person = circle(0.5, 0.38, 0.17);
  QPainterPath body;
  // The shoulders reach from 0.66 down to 1.14, beyond the disc; the intersection below cuts them
  // off at radius 0.44.
  body.addEllipse(QPointF(0.5, 0.9), 0.32, 0.24);
  person = person.united(body);
  QPainterPath disc = circle(0.5, 0.5, 0.5);
  // The silhouette ends at the circle's edge, leaving a thin rim around it.
  return disc.subtracted(person.intersected(circle(0.5, 0.5, 0.44)));
}

QPainterPath googleLetter() {
  QFont font;
  font.setPixelSize(64);
  font.setBold(true);
  QPainterPath letter;
  letter.addText(0, 0, font, "G");
  const QRectF box = letter.boundingRect();
  // Scale the letter to 56 % of the circle's height, centred.
  const double scale = 0.56 / box.height();
  QTransform transform;
  // The call made last acts on the points first: the letter's centre moves to the origin, is
  // scaled there, then goes to the middle of the square.
  transform.translate(0.5, 0.5);
  transform.scale(scale, scale);
  transform.translate(-box.center().x(), -box.center().y());
  return circle(0.5, 0.5, 0.5).subtracted(transform.map(letter));
}

QPainterPath appleLogo() {
  QPainterPath body = circle(0.36, 0.6, 0.3).united(circle(0.64, 0.6, 0.3));
  QPainterPath notch = circle(0.5, 0.27, 0.09);
  body = body.subtracted(notch);
  QPainterPath leaf;
  leaf.moveTo(0.5, 0.26);
  leaf.cubicTo(0.5, 0.12, 0.6, 0.04, 0.72, 0.03);
  leaf.cubicTo(0.72, 0.17, 0.62, 0.25, 0.5, 0.26);
  return body.united(leaf);
}

QPainterPath dashedCircle() {
  QPainterPath ring;
  constexpr int dashes = 12;
  for (int i = 0; i < dashes; ++i) {
    const double from = 360.0 * i / dashes;
    QPainterPath arc;
    // Starts the path on the ring; arcTo alone would first draw a line from the origin. Each dash
    // spans 15 of its 30 degrees, and the round caps lengthen it a little.
    arc.arcMoveTo(QRectF(0.08, 0.08, 0.84, 0.84), from);
    arc.arcTo(QRectF(0.08, 0.08, 0.84, 0.84), from, 360.0 / dashes / 2);
    ring = ring.united(stroked(arc, 0.09));
  }
  return ring;
}

QPainterPath clockExclamation() {
  QPainterPath hands;
  hands.moveTo(0.42, 0.18);
  hands.lineTo(0.42, 0.44);
  hands.lineTo(0.58, 0.54);
  QPainterPath clock = circle(0.42, 0.44, 0.4).subtracted(circle(0.42, 0.44, 0.32));
  clock = clock.united(stroked(hands, 0.08));
  // The badge, cut free of the clock by a thin gap.
  QPainterPath badge = circle(0.77, 0.77, 0.23);
  // Radius 0.3 against the badge's 0.23 leaves a gap of 0.07. The cut has to come before the
  // union, or it would remove the badge too.
  clock = clock.subtracted(circle(0.77, 0.77, 0.3));
  QPainterPath mark;
  mark.moveTo(0.77, 0.65);
  mark.lineTo(0.77, 0.79);
  badge = badge.subtracted(stroked(mark, 0.07)).subtracted(circle(0.77, 0.88, 0.035));
  return clock.united(badge);
}

QPainterPath shape(SheetSymbol symbol) {
  switch (symbol) {
    case SheetSymbol::closeCircle:
      return closeCircle();
    case SheetSymbol::appleLogo:
      return appleLogo();
    case SheetSymbol::googleLetter:
      return googleLetter();
    case SheetSymbol::personCircle:
      return personCircle();
    case SheetSymbol::dot:
      return circle(0.5, 0.5, 0.42);
    case SheetSymbol::checkmarkCircle:
      return checkmarkCircle();
    case SheetSymbol::dashedCircle:
      return dashedCircle();
    case SheetSymbol::clockExclamation:
      return clockExclamation();
  }
  return {};
}

}  // namespace

QPixmap sheetSymbol(SheetSymbol symbol, double points, const QColor& color, double devicePixelRatio) {
  // 18 points at ratio 2 give 36 pixels. The lower bound of 1 avoids a null pixmap, which cannot
  // be painted on.
  const int pixels = std::max(1, static_cast<int>(std::lround(points * devicePixelRatio)));
  QPixmap pixmap(pixels, pixels);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels, pixels);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(shape(symbol));
  }
  // Set only after painting: a painter opened on a pixmap that already has a ratio applies it to
  // its coordinates, on top of the scale to full pixels above.
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

}  // namespace varnox::ui
