/*
 * Shifts the system clock's Unix time to the 2001 reference and carries dates to and from JSON as
 * bare numbers.
 */
#include "core/codec/Date.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/codec/JsonValue.hpp"

namespace varnox {

Date Date::now() {
  using namespace std::chrono;
  auto sinceEpoch = duration_cast<duration<double>>(system_clock::now().time_since_epoch());
  return fromUnixSeconds(sinceEpoch.count());
}

nlohmann::json Date::toJson() const { return seconds_; }

Date Date::fromJson(const nlohmann::json& value) {
  try {
    return Date(decodeJson<double>(value));
  } catch (const JsonDecodeError&) {
    // Only the wording changes: a lone number is decoded without a path, so none is lost here.
    throw JsonDecodeError("expected a date as a number");
  }
}

}  // namespace varnox
