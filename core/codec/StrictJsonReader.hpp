#pragma once

#include <optional>
#include <string_view>

#include "core/codec/JsonValue.hpp"

namespace varnox {

// Reads the fields of one record whose shape is fixed: a missing required
// key, a null where a value is required, or a value of the wrong type throws
// JsonDecodeError, which fails the record and everything that holds it.
// Keys the record does not ask for are ignored.
class StrictJsonReader {
 public:
  // Throws unless the value is a JSON object.
  explicit StrictJsonReader(const nlohmann::json& object);

  // Present and not null.
  bool has(std::string_view key) const;

  template <JsonDecodable T>
  T required(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr) throw JsonDecodeError("missing").under(key);
    return decodeAt<T>(key, *value);
  }

  // Missing or null is absent; a present value must decode.
  template <JsonDecodable T>
  std::optional<T> optional(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr) return std::nullopt;
    return decodeAt<T>(key, *value);
  }

  // Missing or null gives the fallback; a present value must decode.
  template <JsonDecodable T>
  T valueOr(std::string_view key, T fallback) const {
    std::optional<T> value = optional<T>(key);
    return value ? std::move(*value) : std::move(fallback);
  }

 private:
  // The value under the key, or nullptr when it is missing or null.
  const nlohmann::json* find(std::string_view key) const;

  template <typename T>
  static T decodeAt(std::string_view key, const nlohmann::json& value) {
    try {
      return JsonDecode<T>::decode(value);
    } catch (const JsonDecodeError& error) {
      throw error.under(key);
    }
  }

  const nlohmann::json* object_;
};

}  // namespace varnox
