#pragma once

#include <QPointF>
#include <optional>

namespace varnox {

// Turns pointer positions during the pointer lock into relative motion. The
// view sends the pointer back to its centre after it moved; the motion that
// this warp itself causes is not the user's and is left out. Positions are
// in the view's own coordinates, in the order the events arrive.
class LockedPointerMotion {
 public:
  struct Step {
    // What the user moved since the last position.
    QPointF delta;
    // Send the pointer to the centre now.
    bool warp = false;
  };

  // The lock begins with the pointer here; the view warps when told to.
  bool begin(QPointF position, QPointF centre);
  Step moved(QPointF position, QPointF centre);

 private:
  static bool same(QPointF a, QPointF b);

  QPointF last_;
  // Where the warp on its way will put the pointer.
  std::optional<QPointF> warpTarget_;
};

}  // namespace varnox
