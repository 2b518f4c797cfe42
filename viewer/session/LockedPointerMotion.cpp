#include "viewer/session/LockedPointerMotion.hpp"

#include <cmath>

namespace varnox {

bool LockedPointerMotion::same(QPointF a, QPointF b) {
  return std::abs(a.x() - b.x()) < 0.5 && std::abs(a.y() - b.y()) < 0.5;
}

bool LockedPointerMotion::begin(QPointF position, QPointF centre) {
  last_ = position;
  warpTarget_.reset();
  if (same(position, centre)) return false;
  warpTarget_ = centre;
  return true;
}

LockedPointerMotion::Step LockedPointerMotion::moved(QPointF position, QPointF centre) {
  if (warpTarget_ && same(position, *warpTarget_)) {
    warpTarget_.reset();
    last_ = position;
    return {};
  }
  Step step{position - last_, false};
  last_ = position;
  // One warp at a time: the motion that arrives before it lands is measured
  // from the positions the events report, which are still the user's.
  if (!warpTarget_ && !same(position, centre)) {
    warpTarget_ = centre;
    step.warp = true;
  }
  return step;
}

}  // namespace varnox
