/*
 * Paints the session's symbols as vector shapes and returns them as pixmaps or as an icon.
 * sessionSymbolPixmap works out the size in device pixels, scales a painter so that the 24-unit
 * grid fills the pixmap, and hands it to draw, which holds the shapes. The two-monitor symbol
 * takes another way: it comes from the common symbolPixmap, and draw has nothing for it. The
 * cut-outs of filled symbols clear pixels, so the target needs an alpha channel and must hold
 * nothing but the symbol.
 */
#include "ui/session/SessionSymbols.hpp"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/common/SymbolIcons.hpp"

namespace varnox::ui::session {
namespace {

// Every symbol is drawn on a grid of 24 units.
constexpr double grid = 24;

// Round caps reach half the pen's width past the end points, so end points near the edge of the
// grid must leave that much room. The cross's pen of 2.6 adds 1.3 units at its ends.
QPen strokeOf(const QColor& color, double width) {
  QPen pen(color, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// Removes what is drawn next from the picture: the cut-outs of the filled symbols.
void cutting(QPainter& painter) { painter.setCompositionMode(QPainter::CompositionMode_Clear); }

// Both speaker symbols start from this body. It leaves the painter's pen and brush changed, so the
// callers set their own pen afterwards.
void drawSpeaker(QPainter& painter, const QColor& color) {
  QPainterPath body;
  body.moveTo(3, 9);
  body.lineTo(7, 9);
  body.lineTo(12, 4.5);
  body.lineTo(12, 19.5);
  body.lineTo(7, 15);
  body.lineTo(3, 15);
  body.closeSubpath();
  painter.setPen(strokeOf(color, 1.2));
  painter.setBrush(color);
  painter.drawPath(body);
}

// Expects a fresh painter already scaled to the grid. Pen, brush and, for some symbols, the
// clearing mode stay changed on return, so a painter must not be used for a second symbol after
// it.
void draw(QPainter& painter, SessionSymbol symbol, const QColor& color) {
  painter.setBrush(Qt::NoBrush);
  switch (symbol) {
    case SessionSymbol::wifiExclamationmark: {
      painter.setPen(strokeOf(color, 2.1));
      const QPointF centre(10.5, 19);
      for (double radius : {4.0, 8.0, 12.0}) {
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
        // Starting at 45 and spanning 90 degrees gives a fan that opens upwards around the dot.
        painter.drawArc(QRectF(centre.x() - radius, centre.y() - radius, radius * 2, radius * 2), 45 * 16, 90 * 16);
      }
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawEllipse(centre, 1.6, 1.6);
      painter.setPen(strokeOf(color, 2.3));
      painter.drawLine(QPointF(21, 5.5), QPointF(21, 13.5));
      // The brush is still the symbol's colour from the dot of the fan, so this dot is filled
      // without setting it again.
      painter.setPen(Qt::NoPen);
      painter.drawEllipse(QPointF(21, 18), 1.35, 1.35);
      break;
    }
    case SessionSymbol::lockShieldFill: {
      QPainterPath shield;
      shield.moveTo(12, 2);
      shield.lineTo(20, 5);
      shield.lineTo(20, 11);
      shield.cubicTo(20, 16, 16.5, 19.5, 12, 22);
      shield.cubicTo(7.5, 19.5, 4, 16, 4, 11);
      shield.lineTo(4, 5);
      shield.closeSubpath();
      painter.setPen(strokeOf(color, 1));
      painter.setBrush(color);
      painter.drawPath(shield);
      // From here on the shapes punch the lock out of the shield. Clearing ignores the colour, so
      // black serves just to give the pen and brush something opaque to cover with.
      cutting(painter);
      painter.setPen(Qt::NoPen);
      painter.setBrush(Qt::black);
      painter.drawRoundedRect(QRectF(8.6, 11, 6.8, 5.4), 1, 1);
      painter.setPen(strokeOf(Qt::black, 1.5));
      painter.setBrush(Qt::NoBrush);
      // The upper half of this ellipse ends at y 10.6, half way down its box (7.4 + 3.2). The two
      // short lines carry the shackle on from there to 11.5, past the top of the lock's body at
      // 11, so no gap is left.
      painter.drawArc(QRectF(9.9, 7.4, 4.2, 6.4), 0, 180 * 16);
      painter.drawLine(QPointF(9.9, 10.6), QPointF(9.9, 11.5));
      painter.drawLine(QPointF(14.1, 10.6), QPointF(14.1, 11.5));
      break;
    }
    case SessionSymbol::gamecontrollerFill: {
      QPainterPath body;
      body.addRoundedRect(QRectF(2.5, 7, 19, 9), 4.5, 4.5);
      body.addEllipse(QPointF(6.2, 15.5), 3.6, 3.6);
      body.addEllipse(QPointF(17.8, 15.5), 3.6, 3.6);
      // The grips overlap the rounded bar. Under the default odd-even rule the overlaps would
      // become holes; the winding rule keeps them filled, and simplified() then merges the three
      // outlines into one.
      body.setFillRule(Qt::WindingFill);
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawPath(body.simplified());
      cutting(painter);
      painter.setBrush(Qt::black);
      // The two bars share the centre (7.7, 11.6) and form the cross of the direction pad; the two
      // circles after them are the buttons.
      painter.drawRect(QRectF(5.2, 10.8, 5, 1.6));
      painter.drawRect(QRectF(6.9, 9.1, 1.6, 5));
      painter.drawEllipse(QPointF(15.6, 12.9), 1.15, 1.15);
      painter.drawEllipse(QPointF(18.1, 10.6), 1.15, 1.15);
      break;
    }
    case SessionSymbol::speakerWave2Fill: {
      drawSpeaker(painter, color);
      painter.setBrush(Qt::NoBrush);
      painter.setPen(strokeOf(color, 1.9));
      for (double radius : {4.0, 7.5}) {
        // The arcs are centred on (12, 12), at the front of the speaker body, and run from 50
        // degrees below the horizontal to 50 above it, so they open to the right.
        painter.drawArc(QRectF(12 - radius, 12 - radius, radius * 2, radius * 2), -50 * 16, 100 * 16);
      }
      break;
    }
    case SessionSymbol::speakerSlashFill: {
      drawSpeaker(painter, color);
      // The saved state brings back normal drawing after the cut; without the restore, the
      // coloured slash below would erase as well.
      painter.save();
      cutting(painter);
      // A cleared band of 4.2 under a slash of 1.9 leaves a transparent gap of 1.15 units on
      // either side, which keeps the slash apart from the body in the same colour.
      painter.setPen(strokeOf(Qt::black, 4.2));
      painter.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
      painter.restore();
      painter.setPen(strokeOf(color, 1.9));
      painter.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
      break;
    }
    // sessionSymbolPixmap returns before calling draw for this symbol; the case keeps the switch
    // complete.
    case SessionSymbol::display2:
      break;
    case SessionSymbol::arrowUpDoc: {
      QPainterPath page;
      page.moveTo(6, 3);
      page.lineTo(14, 3);
      page.lineTo(19, 8);
      page.lineTo(19, 21);
      page.lineTo(6, 21);
      page.closeSubpath();
      painter.setPen(strokeOf(color, 1.7));
      painter.drawPath(page);
      // The folded corner: it joins the two ends of the page's slanted edge through (14, 8).
      painter.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
      painter.drawLine(QPointF(12.5, 18), QPointF(12.5, 10.8));
      painter.drawPolyline(QPolygonF({QPointF(9.6, 13.6), QPointF(12.5, 10.7), QPointF(15.4, 13.6)}));
      break;
    }
    case SessionSymbol::docOnClipboard: {
      painter.setPen(strokeOf(color, 1.7));
      painter.drawRoundedRect(QRectF(5, 4.2, 14, 17), 2.2, 2.2);
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawRoundedRect(QRectF(8.8, 2.4, 6.4, 3.6), 1.2, 1.2);
      painter.setPen(strokeOf(color, 1.5));
      painter.drawLine(QPointF(8.5, 10.5), QPointF(15.5, 10.5));
      painter.drawLine(QPointF(8.5, 14), QPointF(15.5, 14));
      painter.drawLine(QPointF(8.5, 17.5), QPointF(13, 17.5));
      break;
    }
    case SessionSymbol::gaugeWithNeedle: {
      const QPointF centre(12, 13.5);
      const double radius = 8.5;
      painter.setPen(strokeOf(color, 1.8));
      // The negative span runs clockwise from 200 degrees over the top to -20, which leaves the
      // gauge open at the bottom.
      painter.drawArc(QRectF(centre.x() - radius, centre.y() - radius, radius * 2, radius * 2), 200 * 16, -220 * 16);
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      constexpr double pi = 3.14159265358979323846;
      for (double fraction : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        // Spreads the dots over the same sweep as the arc: fractions 0, 0.5 and 1 give 200, 90 and
        // -20 degrees. The sine is negated below because y grows downwards on the painter.
        double angle = (200 - fraction * 220) * pi / 180;
        painter.drawEllipse(centre + QPointF(std::cos(angle) * 5.6, -std::sin(angle) * 5.6), 0.8, 0.8);
      }
      // The needle stands at 67 % of the sweep: 200 - 147.4 = 52.6 degrees, pointing up and to the
      // right.
      double needle = (200 - 0.67 * 220) * pi / 180;
      painter.setPen(strokeOf(color, 1.9));
      painter.drawLine(centre, centre + QPointF(std::cos(needle) * 6.2, -std::sin(needle) * 6.2));
      painter.setPen(Qt::NoPen);
      painter.drawEllipse(centre, 1.9, 1.9);
      break;
    }
    case SessionSymbol::arrowUpLeftAndArrowDownRight: {
      painter.setPen(strokeOf(color, 1.9));
      painter.drawLine(QPointF(4.5, 4.5), QPointF(10.5, 10.5));
      painter.drawPolyline(QPolygonF({QPointF(4.5, 10), QPointF(4.5, 4.5), QPointF(10, 4.5)}));
      // The second arrow is the first one turned half a circle about the grid's centre (12, 12):
      // 4.5 becomes 19.5, and 10 becomes 14. A change to one needs the same change in the other.
      painter.drawLine(QPointF(19.5, 19.5), QPointF(13.5, 13.5));
      painter.drawPolyline(QPolygonF({QPointF(19.5, 14), QPointF(19.5, 19.5), QPointF(14, 19.5)}));
      break;
    }
    case SessionSymbol::sliderHorizontal3: {
      painter.setPen(strokeOf(color, 1.7));
      struct Row {
        double y;
        double knob;
      };
      for (Row row : {Row{6, 15}, Row{12, 8}, Row{18, 16.5}}) {
        painter.drawLine(QPointF(3, row.y), QPointF(21, row.y));
      }
      painter.setBrush(color);
      // The knobs come in a second pass, after the brush is set, and cover their lines. The row
      // values stand in both loops and must stay equal.
      for (Row row : {Row{6, 15}, Row{12, 8}, Row{18, 16.5}}) {
        painter.drawEllipse(QPointF(row.knob, row.y), 2.3, 2.3);
      }
      break;
    }
    case SessionSymbol::xmark:
      painter.setPen(strokeOf(color, 2.6));
      painter.drawLine(QPointF(6, 6), QPointF(18, 18));
      painter.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    case SessionSymbol::checkmark:
      painter.setPen(strokeOf(color, 2.4));
      painter.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19, 6.5)}));
      break;
  }
}

}  // namespace

// The result measures points times pixelRatio in device pixels, rounded: 16 points at 1.5 give 24
// pixels, so one grid unit is one pixel. At least one pixel is kept, because a painter cannot open
// on an empty pixmap.
QPixmap sessionSymbolPixmap(SessionSymbol symbol, double points, const QColor& color, double pixelRatio) {
  int pixels = std::max(1, static_cast<int>(std::lround(points * pixelRatio)));
  if (symbol == SessionSymbol::display2) {
    QPixmap monitors = symbolPixmap(Symbol::display2, pixels, color);
    monitors.setDevicePixelRatio(pixelRatio);
    return monitors;
  }
  QPixmap pixmap(pixels, pixels);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / grid, pixels / grid);
    draw(painter, symbol, color);
  }
  // Set after painting, because a painter opened on a pixmap with a ratio would apply that ratio
  // on top of the scale above. The inner block has ended the painter by now.
  pixmap.setDevicePixelRatio(pixelRatio);
  return pixmap;
}

// The sizes are plain pixels at ratio 1; QIcon picks among them for the size asked for.
QIcon sessionSymbolIcon(SessionSymbol symbol, const QColor& color) {
  QIcon icon;
  for (int pixels : {16, 22, 24, 32, 48}) icon.addPixmap(sessionSymbolPixmap(symbol, pixels, color));
  return icon;
}

}  // namespace varnox::ui::session
