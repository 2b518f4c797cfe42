/*
 * Turns a symbol into a filled vector path and paints that path into pixmaps and icons of the size
 * asked for. A symbol goes through shapeOf to its builder, which combines a few basic shapes by
 * union and subtraction; the painter then scales the result from the built size to pixels. Two
 * coordinate systems meet here: the basic helpers take unit coordinates and return paths at the
 * built size, while paths drawn by hand stay in unit coordinates until passed through scaled.
 * Stroking, union and subtraction must happen at the built size.
 */
#include "ui/common/SymbolIcons.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <cmath>
#include <numbers>

#include "ui/common/Theme.hpp"

namespace varnox::ui {
namespace {

// Every shape is a filled path, given in the unit square (0 to 1 on both
// axes) and built at `scale` times that size, so that the curves keep their
// roundness through the path operations; lines are strokes turned into
// outlines, cut-outs are subtracted paths.
constexpr double scale = 100;
// The usual stroke width in unit terms: on a 16 pixel icon it comes to 0.085 * 16 = 1.36 pixels.
constexpr double line = 0.085;

// For paths written by hand in unit coordinates. What circle, rounded, box, polyline or stroked
// return is already built; scaling it again would make it 100 times too large.
QPainterPath scaled(const QPainterPath& unit) { return QTransform::fromScale(scale, scale).map(unit); }

QPainterPath circle(double x, double y, double radius) {
  QPainterPath path;
  path.addEllipse(QPointF(x, y) * scale, radius * scale, radius * scale);
  return path;
}

// Takes the right and bottom edges, where box below takes a width and a height.
QPainterPath rounded(double left, double top, double right, double bottom, double radius) {
  QPainterPath path;
  path.addRoundedRect(QRectF(QPointF(left, top) * scale, QPointF(right, bottom) * scale), radius * scale,
                      radius * scale);
  return path;
}

QPainterPath box(double left, double top, double width, double height) {
  QPainterPath path;
  path.addRect(QRectF(left * scale, top * scale, width * scale, height * scale));
  return path;
}

// A stroke along `centre`, already at the built size; `width` in unit terms.
QPainterPath stroked(const QPainterPath& centre, double width = line) {
  QPainterPathStroker stroker;
  stroker.setWidth(width * scale);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  // The raw outline may overlap itself at joins. Simplifying merges the overlaps into one outline
  // without crossing edges; under the odd-even fill it then uses, an overlap left in would show as
  // a hole.
  return stroker.createStroke(centre).simplified();
}

// Gives an open line at the built size, which has to be stroked before it is united or subtracted:
// those operations work on areas and treat an open path as closed.
QPainterPath polyline(std::initializer_list<QPointF> unitPoints) {
  QPainterPath path;
  bool first = true;
  for (QPointF unit : unitPoints) {
    const QPointF point = unit * scale;
    // Without this move the line would begin at the path's default position, the origin.
    if (first) {
      path.moveTo(point);
      first = false;
    } else {
      path.lineTo(point);
    }
  }
  return path;
}

// A monitor within `frame`: the screen as a rounded outline, then the neck and
// the foot under it.
QPainterPath monitor(const QRectF& frame) {
  QRectF screen(frame.left(), frame.top(), frame.width(), frame.height() * 0.74);
  // A stroke spreads half its width to each side, so the centre line is drawn in by that much and
  // the outer edge lands on the frame.
  screen.adjust(line / 2, line / 2, -line / 2, -line / 2);
  QPainterPath shape = stroked(rounded(screen.left(), screen.top(), screen.right(), screen.bottom(), 0.08));
  // The outer lower edge of the screen. For the frame used by Symbol::display it is 0.14 + 0.74 *
  // 0.74 = 0.6876, and the foot below is centred on 0.88 - 0.0425 = 0.8375. The neck's round cap
  // reaches up into the outline, so the two join.
  const double neckTop = screen.bottom() + line / 2;
  const double footY = frame.bottom() - line / 2;
  const double centre = frame.center().x();
  shape = shape.united(stroked(polyline({{centre, neckTop}, {centre, footY}})));
  shape =
      shape.united(stroked(polyline({{centre - frame.width() * 0.22, footY}, {centre + frame.width() * 0.22, footY}})));
  return shape;
}

// A computer in its display: a screen above a solid chin, on a stand.
QPainterPath allInOne() {
  QPainterPath shape = monitor(QRectF(0.06, 0.12, 0.88, 0.78));
  // The chin spans 0.56 to 0.68 and overlaps the screen's lower outline, whose centre line lies
  // near 0.655, so both merge into one solid band.
  return shape.united(rounded(0.06 + line / 2, 0.56, 0.94 - line / 2, 0.68, 0.05));
}

QPainterPath twoMonitors() {
  const QRectF rear(0.04, 0.08, 0.6, 0.52);
  const QRectF front(0.34, 0.32, 0.62, 0.6);
  // Clears the rear monitor to the right of and below (0.28, 0.26), leaving a gap of 0.06 before
  // the front one. The size of 2 merely reaches past the unit square. The front is hollow, so
  // without this cut the rear would show through its screen; it is united last so that the cut
  // spares it.
  QPainterPath covered = box(front.left() - 0.06, front.top() - 0.06, 2, 2);
  return monitor(rear).subtracted(covered).united(monitor(front));
}

QPainterPath laptop() {
  QPainterPath screen = stroked(rounded(0.17, 0.2, 0.83, 0.66, 0.06));
  return screen.united(stroked(polyline({{0.05, 0.78}, {0.95, 0.78}}), line * 1.3));
}

QPainterPath towerAndMonitor() {
  QPainterPath tower = stroked(rounded(0.06, 0.18, 0.32, 0.84, 0.05));
  tower = tower.united(stroked(polyline({{0.13, 0.32}, {0.25, 0.32}}), line * 0.8));
  return tower.united(monitor(QRectF(0.42, 0.22, 0.54, 0.6)));
}

// Mind the order: left, right, top, bottom, unlike rounded. The corner radius follows the width,
// 0.096 for the 0.6 wide ipad and about 0.061 for the 0.38 wide iphone.
QPainterPath tablet(double left, double right, double top, double bottom) {
  QPainterPath body = stroked(rounded(left, top, right, bottom, (right - left) * 0.16));
  return body.united(circle((left + right) / 2, bottom - 0.09, 0.035));
}

QPainterPath gear() {
  constexpr int teeth = 8;
  QPainterPath wheel;
  for (int i = 0; i < teeth * 4; ++i) {
    // Each tooth: rise, top, fall, root.
    double angle = 2 * std::numbers::pi * i / (teeth * 4);
    // Four points make a tooth, with radii 0.37, 0.48, 0.48, 0.37 for i = 0 to 3. The 32 points
    // are 11.25 degrees apart.
    double radius = (i % 4 == 1 || i % 4 == 2) ? 0.48 : 0.37;
    QPointF point(0.5 + radius * std::cos(angle), 0.5 + radius * std::sin(angle));
    if (i == 0) {
      wheel.moveTo(point);
    } else {
      wheel.lineTo(point);
    }
  }
  wheel.closeSubpath();
  // The wheel is still in unit coordinates and the hub circle is already built, so the wheel is
  // scaled first.
  return scaled(wheel).subtracted(circle(0.5, 0.5, 0.15));
}

// The circle serves as the centre line, which makes this a hollow band and not a disc.
QPainterPath ring() { return stroked(circle(0.5, 0.5, 0.46)); }

QPainterPath ellipsisInRing() {
  QPainterPath dots = circle(0.29, 0.5, 0.065).united(circle(0.5, 0.5, 0.065)).united(circle(0.71, 0.5, 0.065));
  return ring().united(dots);
}

// Open lines, to be stroked.
QPainterPath downArrow() {
  QPainterPath arrow = polyline({{0.5, 0.26}, {0.5, 0.72}});
  // Added as a second open line. A union would treat the head as an area and close it into a
  // triangle.
  arrow.addPath(polyline({{0.31, 0.53}, {0.5, 0.72}, {0.69, 0.53}}));
  return arrow;
}

QPainterPath arrowDownInRing() { return ring().united(stroked(downArrow())); }
// The arrow is a hole here: the background shows through it, whatever colour the symbol is drawn
// in.
QPainterPath arrowDownOutOfDisc() { return circle(0.5, 0.5, 0.5).subtracted(stroked(downArrow(), 0.1)); }

QPainterPath infoOutOfDisc() {
  QPainterPath letter = circle(0.5, 0.29, 0.07).united(rounded(0.43, 0.42, 0.57, 0.77, 0.04));
  return circle(0.5, 0.5, 0.5).subtracted(letter);
}

QPainterPath clockwiseArrow() {
  QPainterPath arc;
  const QRectF bounds(0.14, 0.14, 0.72, 0.72);
  // From the top, clockwise around to the left, leaving a gap at the top left.
  arc.arcMoveTo(bounds, 110);
  // Angles count in degrees counter-clockwise from three o'clock, so a negative sweep runs
  // clockwise: from 110 to -190, which is 170, leaving 60 degrees open.
  arc.arcTo(bounds, 110, -300);
  QPainterPath head;
  head.moveTo(0.5, 0.02);
  head.lineTo(0.72, 0.15);
  head.lineTo(0.5, 0.28);
  head.closeSubpath();
  return stroked(scaled(arc)).united(scaled(head.translated(-0.03, 0)));
}

// `x` is the middle and `size` the width of the shoulders; the head has a radius of 0.28 sizes and
// the figure ends 1.3 sizes below `top`.
QPainterPath person(double x, double top, double size) {
  return circle(x, top + size * 0.3, size * 0.28)
      .united(rounded(x - size * 0.5, top + size * 0.68, x + size * 0.5, top + size * 1.3, size * 0.3));
}

QPainterPath people() {
  QPainterPath front = person(0.4, 0.26, 0.36);
  // The stroke clears a gap of 0.035 around the front person, since half its width falls outside
  // the outline; the second subtraction removes what lies further inside.
  QPainterPath back = person(0.6, 0.22, 0.32).subtracted(stroked(front, 0.07)).subtracted(front);
  QPainterPath shapes = front.united(back);
  // The waves: two short arcs on each side, about the middle of the pair.
  QPainterPath waves;
  for (double radius : {0.36, 0.46}) {
    const QRectF bounds(0.5 - radius, 0.5 - radius, radius * 2, radius * 2);
    // Each arc spans 50 degrees about the horizontal: 155 to 205 on the left, -25 to 25 on the
    // right.
    for (double start : {155.0, -25.0}) {
      QPainterPath arc;
      arc.arcMoveTo(bounds, start);
      arc.arcTo(bounds, start, 50);
      waves = waves.united(stroked(scaled(arc), 0.06));
    }
  }
  return shapes.united(waves);
}

QPainterPath tickOutOfDisc() {
  return circle(0.5, 0.5, 0.5).subtracted(stroked(polyline({{0.29, 0.52}, {0.44, 0.67}, {0.72, 0.36}}), 0.11));
}

QPainterPath warningTriangle() {
  // Repeats its first point to close the line. The wide round stroke gives the triangle rounded
  // corners and adds 0.06 around it; the filled path below covers the inside.
  QPainterPath triangle = stroked(polyline({{0.5, 0.1}, {0.92, 0.86}, {0.08, 0.86}, {0.5, 0.1}}), 0.12);
  QPainterPath filled;
  filled.moveTo(0.5, 0.1);
  filled.lineTo(0.92, 0.86);
  filled.lineTo(0.08, 0.86);
  filled.closeSubpath();
  filled = scaled(filled);
  QPainterPath mark = rounded(0.455, 0.36, 0.545, 0.64, 0.04).united(circle(0.5, 0.74, 0.055));
  // The mark is cut out last, as a later union with the filled triangle would cover it again.
  return triangle.united(filled).subtracted(mark);
}

QPainterPath plusInRing() {
  return ring()
      .united(stroked(polyline({{0.5, 0.28}, {0.5, 0.72}})))
      .united(stroked(polyline({{0.28, 0.5}, {0.72, 0.5}})));
}

QPainterPath qrCode() {
  QPainterPath code;
  // The three corner squares: a stroked outline with a solid square at its centre, both placed
  // relative to the corner.
  for (QPointF corner : {QPointF(0.06, 0.06), QPointF(0.6, 0.06), QPointF(0.06, 0.6)}) {
    code = code.united(
        stroked(rounded(corner.x() + 0.04, corner.y() + 0.04, corner.x() + 0.3, corner.y() + 0.3, 0.03), 0.07));
    code = code.united(box(corner.x() + 0.12, corner.y() + 0.12, 0.1, 0.1));
  }
  // A fixed pattern that carries no data, set in the free places between and beside the corner
  // squares.
  for (QPointF module : {QPointF(0.62, 0.62), QPointF(0.82, 0.62), QPointF(0.72, 0.72), QPointF(0.62, 0.82),
                         QPointF(0.82, 0.82), QPointF(0.44, 0.1), QPointF(0.44, 0.44), QPointF(0.1, 0.44)}) {
    code = code.united(box(module.x(), module.y(), 0.12, 0.12));
  }
  return code;
}

QPainterPath horizontalKey() {
  // The bow's centre line ends at 0.27 + 0.17 = 0.44, where the shaft begins.
  QPainterPath bow = stroked(circle(0.27, 0.5, 0.17), 0.1);
  QPainterPath shaft = stroked(polyline({{0.44, 0.5}, {0.92, 0.5}}), 0.1);
  QPainterPath bits =
      stroked(polyline({{0.78, 0.5}, {0.78, 0.64}}), 0.09).united(stroked(polyline({{0.9, 0.5}, {0.9, 0.62}}), 0.09));
  return bow.united(shaft).united(bits);
}

QPainterPath shieldWithLock() {
  QPainterPath shield;
  // The right half is drawn down and the left half back up, with control points mirrored about x =
  // 0.5; change both sides together.
  shield.moveTo(0.5, 0.04);
  shield.cubicTo(0.64, 0.12, 0.78, 0.15, 0.9, 0.15);
  shield.cubicTo(0.9, 0.56, 0.76, 0.82, 0.5, 0.96);
  shield.cubicTo(0.24, 0.82, 0.1, 0.56, 0.1, 0.15);
  shield.cubicTo(0.22, 0.15, 0.36, 0.12, 0.5, 0.04);
  shield.closeSubpath();
  QPainterPath shackle;
  shackle.moveTo(0.4, 0.5);
  shackle.lineTo(0.4, 0.4);
  // Half a turn clockwise from the left end over the top to the right end. The legs end at 0.5, a
  // little inside the body that starts at 0.48, so no gap shows.
  shackle.arcTo(QRectF(0.4, 0.3, 0.2, 0.2), 180, -180);
  shackle.lineTo(0.6, 0.5);
  QPainterPath lock = rounded(0.34, 0.48, 0.66, 0.72, 0.04).united(stroked(scaled(shackle), 0.06));
  return scaled(shield).subtracted(lock);
}

QPainterPath openPadlock() {
  QPainterPath shackle;
  shackle.moveTo(0.62, 0.46);
  shackle.lineTo(0.62, 0.28);
  shackle.arcTo(QRectF(0.62, 0.08, 0.3, 0.3), 180, -180);
  // The free leg stops at 0.34, above the body's top at 0.46 and beyond its right edge at 0.74, so
  // the lock looks open.
  shackle.lineTo(0.92, 0.34);
  return rounded(0.1, 0.46, 0.74, 0.92, 0.08).united(stroked(scaled(shackle), 0.1));
}

QPainterPath pencilShape() {
  QPainterPath body;
  body.moveTo(0.12, 0.88);
  body.lineTo(0.18, 0.64);
  body.lineTo(0.66, 0.16);
  body.lineTo(0.84, 0.34);
  body.lineTo(0.36, 0.82);
  body.closeSubpath();
  // A thick line parallel to the body's upper right end, shifted by 0.06 on both axes; the
  // pencil's point is at the lower left.
  QPainterPath tip = stroked(polyline({{0.72, 0.1}, {0.9, 0.28}}), 0.11);
  return stroked(scaled(body), 0.08).united(tip);
}

QPainterPath trashCan() {
  QPainterPath can;
  // Left open at the top, where the separate line of the lid lies.
  can.moveTo(0.22, 0.3);
  can.lineTo(0.28, 0.9);
  can.lineTo(0.72, 0.9);
  can.lineTo(0.78, 0.3);
  QPainterPath shape = stroked(scaled(can));
  shape = shape.united(stroked(polyline({{0.12, 0.22}, {0.88, 0.22}})));
  shape = shape.united(stroked(polyline({{0.38, 0.22}, {0.42, 0.1}, {0.58, 0.1}, {0.62, 0.22}})));
  for (double x : {0.4, 0.6}) shape = shape.united(stroked(polyline({{x, 0.4}, {x, 0.78}}), 0.06));
  return shape;
}

// A new symbol needs its case here. There is no default branch, so compilers can warn about a
// missing one; a value without a case gives an empty path and so a blank icon.
QPainterPath shapeOf(Symbol symbol) {
  switch (symbol) {
    case Symbol::display:
      return monitor(QRectF(0.06, 0.14, 0.88, 0.74));
    case Symbol::desktopcomputer:
      return allInOne();
    case Symbol::display2:
      return twoMonitors();
    case Symbol::laptopcomputer:
      return laptop();
    case Symbol::pc:
      return towerAndMonitor();
    case Symbol::ipad:
      return tablet(0.2, 0.8, 0.08, 0.92);
    case Symbol::iphone:
      return tablet(0.31, 0.69, 0.06, 0.94);
    case Symbol::gearshape:
      return gear();
    case Symbol::ellipsisCircle:
      return ellipsisInRing();
    case Symbol::arrowDownCircle:
      return arrowDownInRing();
    case Symbol::arrowDownCircleFill:
      return arrowDownOutOfDisc();
    case Symbol::infoCircleFill:
      return infoOutOfDisc();
    case Symbol::arrowClockwise:
      return clockwiseArrow();
    case Symbol::person2Wave2:
      return people();
    case Symbol::checkmarkCircleFill:
      return tickOutOfDisc();
    case Symbol::exclamationmarkTriangleFill:
      return warningTriangle();
    case Symbol::plusCircle:
      return plusInRing();
    case Symbol::qrcode:
      return qrCode();
    case Symbol::keyHorizontal:
      return horizontalKey();
    case Symbol::lockShieldFill:
      return shieldWithLock();
    case Symbol::lockOpen:
      return openPadlock();
    case Symbol::pencil:
      return pencilShape();
    case Symbol::trash:
      return trashCan();
  }
  return {};
}

}  // namespace

QPixmap symbolPixmap(Symbol symbol, double points, const QColor& color, double pixelRatio) {
  // Rounded to whole pixels: 15 points at ratio 1.5 are 22.5, so 23. At least 1, because a painter
  // cannot work on an empty pixmap.
  const int pixels = std::max(1, static_cast<int>(std::lround(points * pixelRatio)));
  QPixmap pixmap(pixels, pixels);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.scale(pixels / scale, pixels / scale);
  painter.drawPath(shapeOf(symbol));
  painter.end();
  // Set only after painting. Set earlier, it would make the painter count in points and enlarge
  // the drawing by the ratio once more.
  pixmap.setDevicePixelRatio(pixelRatio);
  return pixmap;
}

QPixmap symbolPixmap(Symbol symbol, int pixels, const QColor& color) {
  return symbolPixmap(symbol, static_cast<double>(pixels), color, 1.0);
}

// Puts the gap into the picture itself: 16 points with a gap of 6 at ratio 2 give 44 by 32 pixels,
// the symbol at the left and a clear strip after it. The ratio is read once, so a move to a screen
// with another ratio needs a new call.
void setButtonSymbol(QAbstractButton* button, Symbol symbol, const QColor& color, int points, int gap) {
  const double ratio = button->devicePixelRatioF();
  QPixmap spaced(static_cast<int>(std::lround((points + gap) * ratio)), static_cast<int>(std::lround(points * ratio)));
  // Set before painting here, so the symbol below is placed in points.
  spaced.setDevicePixelRatio(ratio);
  spaced.fill(Qt::transparent);
  QPainter painter(&spaced);
  painter.drawPixmap(QPointF(0, 0), symbolPixmap(symbol, static_cast<double>(points), color, ratio));
  painter.end();
  button->setIcon(QIcon(spaced));
  // Must match the widened picture, or the button would fit it into its default icon size.
  button->setIconSize(QSize(points + gap, points));
}

QIcon symbolIcon(Symbol symbol, const QColor& color) {
  QIcon icon;
  // Each size is drawn afresh from the path, so small icons are not shrunken copies of a large
  // one.
  for (int pixels : {16, 22, 24, 32, 48, 64, 128}) icon.addPixmap(symbolPixmap(symbol, pixels, color));
  return icon;
}

QIcon symbolTileIcon(Symbol symbol) {
  QIcon icon;
  for (int pixels : {16, 22, 24, 32, 48, 64, 128}) {
    QPixmap tile(pixels, pixels);
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, pixels, pixels);
    gradient.setColorAt(0, theme::color::blue);
    gradient.setColorAt(1, theme::color::indigo);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(0, 0, pixels, pixels), pixels * 0.22, pixels * 0.22);
    const double side = pixels * 0.68;
    // Moved before scaling, so the offset counts in pixels: a tile of 64 has a symbol 43.52 a
    // side, 10.24 from each edge. The other way round, the offset would be scaled too.
    painter.translate((pixels - side) / 2, (pixels - side) / 2);
    painter.scale(side / scale, side / scale);
    painter.setBrush(Qt::white);
    painter.drawPath(shapeOf(symbol));
    painter.end();
    icon.addPixmap(tile);
  }
  return icon;
}

Symbol deviceSymbol(std::string_view name) {
  if (name == "laptopcomputer") return Symbol::laptopcomputer;
  if (name == "pc") return Symbol::pc;
  if (name == "ipad") return Symbol::ipad;
  if (name == "iphone") return Symbol::iphone;
  // Names are compared exactly, case included; an unknown or empty one gets the desktop computer.
  return Symbol::desktopcomputer;
}

}  // namespace varnox::ui
