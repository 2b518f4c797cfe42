#include "core/model/PointerAcceleration.hpp"

#include <algorithm>

#include "core/model/FloatConversion.hpp"

namespace varnox::PointerAcceleration {

std::pair<float, float> accelerate(double dx, double dy, double /*dt*/, double sensitivity) {
  // A sensitivity that is not a number takes the top gain, like one above the range.
  double gain = sensitivity < 2.5 ? 1.45 * std::max(sensitivity, 0.35) : 1.45 * 2.5;
  return {toFloat(dx * gain), toFloat(dy * gain)};
}

std::pair<float, float> scrollUnits(double dx, double dy, bool naturalScrolling, double speed) {
  double s = speed < 2.5 ? std::max(speed, 0.4) : 2.5;
  double factor = s * 60.0 / 11.0;
  double sign = naturalScrolling ? 1.0 : -1.0;
  return {toFloat(-dx * factor * sign), toFloat(dy * factor * sign)};
}

}  // namespace varnox::PointerAcceleration
