#pragma once

#include <utility>

namespace varnox::PointerAcceleration {

// Local pointer motion scaled by a linear gain of 1.45 × sensitivity, the
// sensitivity held to 0.35 ... 2.5. The time step takes no part.
std::pair<float, float> accelerate(double dx, double dy, double dt, double sensitivity);

// Local scroll deltas in the host's scroll units at a speed held to 0.4 ... 2.5.
// The horizontal delta changes sign relative to the vertical one.
std::pair<float, float> scrollUnits(double dx, double dy, bool naturalScrolling, double speed);

}  // namespace varnox::PointerAcceleration
