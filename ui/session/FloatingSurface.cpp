/*
 * Paints the session's floating shapes with plain QPainter calls: bordered surfaces, filled
 * capsules and soft shadows. Each function saves and restores the painter, so callers keep their
 * own pen, brush and hints.
 */
#include "ui/session/FloatingSurface.hpp"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/common/Theme.hpp"

namespace varnox::ui::session {
namespace {

// The material: a dark grey that lets a third of the picture through.
const QColor material{28, 28, 32, 0xB0};

// Zero or less means a capsule, and a larger radius is capped at half the short side: 20 on a 200
// × 32 shape becomes 16.
double radiusOf(const QRectF& shape, double cornerRadius) {
  double capsule = std::min(shape.width(), shape.height()) / 2;
  return cornerRadius > 0 ? std::min(cornerRadius, capsule) : capsule;
}

}  // namespace

void paintFloatingSurface(QPainter& painter, const QRectF& shape, const SurfaceStyle& style) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  double radius = radiusOf(shape, style.cornerRadius);
  painter.setPen(Qt::NoPen);
  QColor fill = material;
  if (style.opaque) fill.setAlpha(255);
  painter.setBrush(theme::withOpacity(fill, style.materialOpacity));
  painter.drawRoundedRect(shape, radius, radius);
  if (style.borderWidth > 0) {
    // Inside the shape: inset by half the line's width.
    double half = style.borderWidth / 2;
    QRectF inner = shape.adjusted(half, half, -half, -half);
    painter.setPen(QPen(theme::withOpacity(Qt::white, style.borderOpacity), style.borderWidth));
    painter.setBrush(Qt::NoBrush);
    // The inset line needs a smaller radius to stay parallel to the edge: 20 with a 0.8 line gives
    // 19.6.
    double innerRadius = std::max(0.0, radius - half);
    painter.drawRoundedRect(inner, innerRadius, innerRadius);
  }
  painter.restore();
}

void paintCapsule(QPainter& painter, const QRectF& shape, const QColor& fill) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  double radius = radiusOf(shape, 0);
  painter.drawRoundedRect(shape, radius, radius);
  painter.restore();
}

void paintSoftShadow(QPainter& painter, const QRectF& shape, double radius, double offsetY, double opacity) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // Rings that grow and fade stand in for a blur of the given radius.
  constexpr int steps = 8;
  QRectF base = shape.translated(0, offsetY);
  // Spread runs from the full radius down to an eighth of it. The rings overlap, so darkness
  // builds up towards the middle.
  for (int step = steps; step >= 1; --step) {
    double spread = radius * step / steps;
    QRectF ring = base.adjusted(-spread, -spread, spread, spread);
    double corner = std::min(ring.width(), ring.height()) / 2;
    // Opacity 0.5 gives alpha 14 per ring; where all eight overlap, that adds up to about 0.36.
    painter.setBrush(QColor(0, 0, 0, static_cast<int>(255 * opacity / steps * 0.9)));
    painter.drawRoundedRect(ring, corner, corner);
  }
  painter.restore();
}

}  // namespace varnox::ui::session
