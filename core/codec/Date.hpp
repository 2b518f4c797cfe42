#pragma once

#include <compare>

#include <nlohmann/json_fwd.hpp>

namespace varnox {

// A point in wall-clock time, kept as seconds since 1 January 2001 00:00:00
// UTC with fractions, which is also its stored JSON form. Only for times that
// are shown or stored; intervals use the monotonic clock.
class Date {
 public:
  // Seconds from the Unix epoch to 1 January 2001.
  static constexpr double referenceToUnixSeconds = 978307200.0;

  constexpr Date() = default;
  static constexpr Date fromReferenceSeconds(double seconds) { return Date(seconds); }
  static constexpr Date fromUnixSeconds(double seconds) { return Date(seconds - referenceToUnixSeconds); }
  static Date now();

  constexpr double secondsSinceReferenceDate() const { return seconds_; }
  constexpr double unixSeconds() const { return seconds_ + referenceToUnixSeconds; }

  // A JSON number (a double).
  nlohmann::json toJson() const;
  // Any JSON number; throws JsonDecodeError otherwise.
  static Date fromJson(const nlohmann::json& value);

  auto operator<=>(const Date&) const = default;

 private:
  constexpr explicit Date(double seconds) : seconds_(seconds) {}
  double seconds_ = 0;
};

}  // namespace varnox
