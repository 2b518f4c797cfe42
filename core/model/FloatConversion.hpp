#pragma once

#include <charconv>
#include <cmath>
#include <limits>

namespace varnox {

// Double to single precision with a defined result for every input: a
// magnitude beyond the float range becomes an infinity of the same sign.
constexpr float toFloat(double value) {
  constexpr double largest = std::numeric_limits<float>::max();
  if (value > largest) return std::numeric_limits<float>::infinity();
  if (value < -largest) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// The double nearest to the shortest decimal text of a float, so that 0.1f is
// written to JSON as 0.1 rather than 0.10000000149011612. Read back as a
// double and narrowed, it gives the same float.
inline double shortestDouble(float value) {
  if (!std::isfinite(value)) return value;
  char text[32];
  auto printed = std::to_chars(text, text + sizeof text, value);
  double out = value;
  std::from_chars(text, printed.ptr, out);
  return out;
}

}  // namespace varnox
