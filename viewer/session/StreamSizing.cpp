/*
 * Works out the stream's pixel size from the viewport and converts bitrates, all as plain
 * functions without state. Sizes pass through scaling, rounding, fitting, evening and a minimum,
 * in that order.
 */
#include "viewer/session/StreamSizing.hpp"

#include <algorithm>
#include <cmath>

#include "core/model/UserPreferences.hpp"

namespace varnox {
namespace {

constexpr std::int64_t maxWidth = 3840;
constexpr std::int64_t maxHeight = 2400;
constexpr std::int64_t minWidth = 640;
constexpr std::int64_t minHeight = 480;

// Rounds halves away from zero; a side that is not a finite, non-negative
// number counts as 0, and no side grows past what any screen could have.
std::int64_t roundedSide(double value) {
  if (!std::isfinite(value) || value <= 0) return 0;
  return std::llround(std::min(value, 1e9));
}

double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

StreamTarget computeTargetPixels(ViewportSize points, double backingScale, double targetScale) {
  // A scale that is not finite counts as 1 before the smaller is taken, since a NaN would make the
  // comparison meaningless.
  double scale = std::min(finiteOr(targetScale, 1), finiteOr(backingScale, 1));
  scale = std::max(std::min(scale, 2.0), 1.0);
  std::int64_t width = roundedSide(points.width * scale);
  std::int64_t height = roundedSide(points.height * scale);
  if (width > maxWidth || height > maxHeight) {
    // The tighter side sets the factor for both: 5120 x 2880 gives min(0.833, 0.75), so 3840 x
    // 2160.
    double factor = std::min(static_cast<double>(maxHeight) / static_cast<double>(std::max<std::int64_t>(height, 1)),
                             static_cast<double>(maxWidth) / static_cast<double>(std::max<std::int64_t>(width, 1)));
    width = roundedSide(static_cast<double>(width) * factor);
    height = roundedSide(static_cast<double>(height) * factor);
  }
  // Clearing the lowest bit comes after the fit, whose rounding can give an odd side: 1367 becomes
  // 1366.
  width &= ~std::int64_t{1};
  height &= ~std::int64_t{1};
  // The minimum can change the aspect: 3840 x 230 becomes 3840 x 480.
  return {std::max(width, minWidth), std::max(height, minHeight), scale};
}

std::int64_t resizeSide(std::int64_t side) { return std::min<std::int64_t>(side & ~std::int64_t{1}, 4096); }

std::int64_t bitrateMbpsFromKbps(std::int64_t kbps) {
  // Testing the remainder avoids adding 500 to a value near the limit: 2499 gives 2, 2500 gives 3,
  // and 400 is raised to 1.
  return std::max<std::int64_t>(1, kbps / 1000 + (kbps % 1000 >= 500 ? 1 : 0));
}

std::int64_t clampedBitrateMbps(std::int64_t mbps) {
  return std::clamp(mbps, UserPreferences::minBitrateMbps, UserPreferences::maxBitrateMbps);
}

}  // namespace varnox
