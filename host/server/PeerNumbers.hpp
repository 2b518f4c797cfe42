#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/codec/JsonValue.hpp"

// The one way numbers from a viewer become the host's integers and floats:
// never an out-of-range or fractional cast. A missing value, or one that is
// not a number, is none, so that the caller's default applies.
namespace varnox::PeerNumbers {

// A JSON number of integral value within T's range (25 and 25.0), else none.
template <std::integral T>
std::optional<T> exactInteger(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  return tryDecodeJson<T>(*value);
}

// An integral JSON number clamped into lo ... hi, however large; a fraction
// is none. For stream settings, which are clamped rather than refused.
template <std::integral T>
std::optional<T> clampedInteger(const nlohmann::json* value, T lo, T hi) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto wide = value->get<std::uint64_t>();
    return std::in_range<T>(wide) ? std::clamp(static_cast<T>(wide), lo, hi) : hi;
  }
  if (value->is_number_integer()) {
    const auto wide = value->get<std::int64_t>();
    if (!std::in_range<T>(wide)) return wide < 0 ? lo : hi;
    return std::clamp(static_cast<T>(wide), lo, hi);
  }
  const double real = value->get<double>();
  if (!std::isfinite(real) || std::trunc(real) != real) return std::nullopt;
  if (real <= static_cast<double>(lo)) return lo;
  if (real >= static_cast<double>(hi)) return hi;
  return static_cast<T>(real);
}

// Any JSON number that is finite and fits a float.
inline std::optional<float> finiteFloat(const nlohmann::json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double real = decodeJson<double>(*value);
  if (!std::isfinite(real) || std::abs(real) > 3.4028234663852886e38) return std::nullopt;
  return static_cast<float>(real);
}

// Any finite JSON number.
inline std::optional<double> finiteReal(const nlohmann::json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double real = decodeJson<double>(*value);
  if (!std::isfinite(real)) return std::nullopt;
  return real;
}

}  // namespace varnox::PeerNumbers
