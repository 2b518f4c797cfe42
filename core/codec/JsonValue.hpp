#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/codec/JsonDecodeError.hpp"

namespace varnox {

// The integer of exactly this value, when there is one in T's range: no
// rounding of fractions, no wrap, no out-of-range cast.
template <std::integral T>
std::optional<T> exactIntegral(double value) {
  if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
  // 2^63 and 2^64 are exact doubles; every double below them converts exactly.
  if constexpr (std::is_signed_v<T>) {
    if (value < -9223372036854775808.0 || value >= 9223372036854775808.0) return std::nullopt;
    auto wide = static_cast<std::int64_t>(value);
    if (!std::in_range<T>(wide)) return std::nullopt;
    return static_cast<T>(wide);
  } else {
    if (value < 0 || value >= 18446744073709551616.0) return std::nullopt;
    auto wide = static_cast<std::uint64_t>(value);
    if (!std::in_range<T>(wide)) return std::nullopt;
    return static_cast<T>(wide);
  }
}

// JsonDecode<T>::decode turns one JSON value into a T or throws
// JsonDecodeError. Specialise it, or give the type a static
// `T fromJson(const nlohmann::json&)`, to make a type readable.
template <typename T>
struct JsonDecode;

template <typename T>
concept JsonRecord = requires(const nlohmann::json& value) {
  { T::fromJson(value) } -> std::same_as<T>;
};

template <typename T>
concept JsonDecodable = requires(const nlohmann::json& value) {
  { JsonDecode<T>::decode(value) } -> std::same_as<T>;
};

template <typename T>
T decodeJson(const nlohmann::json& value) {
  return JsonDecode<T>::decode(value);
}

// The decoded value, or nothing when the value does not have T's shape.
template <typename T>
std::optional<T> tryDecodeJson(const nlohmann::json& value) {
  try {
    return JsonDecode<T>::decode(value);
  } catch (const JsonDecodeError&) {
    return std::nullopt;
  }
}

// Only true and false: a number is never a Boolean.
template <>
struct JsonDecode<bool> {
  static bool decode(const nlohmann::json& value) {
    if (!value.is_boolean()) throw JsonDecodeError("expected a Boolean");
    return value.get<bool>();
  }
};

template <>
struct JsonDecode<std::string> {
  static std::string decode(const nlohmann::json& value) {
    if (!value.is_string()) throw JsonDecodeError("expected a string");
    return value.get<std::string>();
  }
};

// Any number; integers are widened.
template <>
struct JsonDecode<double> {
  static double decode(const nlohmann::json& value) {
    if (value.is_number_float()) return value.get<double>();
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    throw JsonDecodeError("expected a number");
  }
};

// A number of exactly integral value within T's range (25 and 25.0, never
// 25.5, -1 for an unsigned type or 70000 for a 16-bit one).
template <std::integral T>
requires(!std::same_as<T, bool>) struct JsonDecode<T> {
  static T decode(const nlohmann::json& value) {
    std::optional<T> out;
    if (value.is_number_unsigned()) {
      auto wide = value.get<std::uint64_t>();
      if (std::in_range<T>(wide)) out = static_cast<T>(wide);
    } else if (value.is_number_integer()) {
      auto wide = value.get<std::int64_t>();
      if (std::in_range<T>(wide)) out = static_cast<T>(wide);
    } else if (value.is_number_float()) {
      out = exactIntegral<T>(value.get<double>());
    } else {
      throw JsonDecodeError("expected an integer");
    }
    if (!out) throw JsonDecodeError("integer out of range: " + value.dump());
    return *out;
  }
};

// Every element must decode: one bad element fails the whole list.
template <JsonDecodable T>
struct JsonDecode<std::vector<T>> {
  static std::vector<T> decode(const nlohmann::json& value) {
    if (!value.is_array()) throw JsonDecodeError("expected an array");
    std::vector<T> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      try {
        out.push_back(JsonDecode<T>::decode(value[i]));
      } catch (const JsonDecodeError& error) {
        throw error.under("[" + std::to_string(i) + "]");
      }
    }
    return out;
  }
};

// Any value, kept as it is, for callers that look inside it themselves.
template <>
struct JsonDecode<nlohmann::json> {
  static nlohmann::json decode(const nlohmann::json& value) { return value; }
};

template <JsonRecord T>
struct JsonDecode<T> {
  static T decode(const nlohmann::json& value) { return T::fromJson(value); }
};

}  // namespace varnox
