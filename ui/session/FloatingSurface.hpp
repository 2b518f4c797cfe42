#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace varnox::ui::session {

// How one floating surface of the session is drawn: a translucent dark fill
// standing in for the blurred material (the toolkit has no blur behind a
// widget), in a capsule or a rounded rectangle, edged by a thin white line
// inside the shape.
struct SurfaceStyle {
  // 0 for a capsule (half the height).
  double cornerRadius = 0;
  // The material's own opacity, 1 for the full material.
  double materialOpacity = 1;
  double borderWidth = 0.7;
  double borderOpacity = 0.16;
  // The cards that hold sentences (the connection card, the PIN prompt) are
  // opaque: over a light picture a translucent card would show its text
  // grey on grey.
  bool opaque = false;
};

void paintFloatingSurface(QPainter& painter, const QRectF& shape, const SurfaceStyle& style);
// A filled capsule, for chips and the active state of buttons.
void paintCapsule(QPainter& painter, const QRectF& shape, const QColor& fill);
// The expanded pill's soft shadow, drawn under its shape in the space around it.
void paintSoftShadow(QPainter& painter, const QRectF& shape, double radius, double offsetY, double opacity);

}  // namespace varnox::ui::session
