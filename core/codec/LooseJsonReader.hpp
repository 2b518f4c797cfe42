#pragma once

#include <optional>
#include <string_view>

#include "core/codec/JsonValue.hpp"

namespace varnox {

// Reads a message key by key, each key with its own fallback: a key that is
// missing, null or of the wrong shape reads as absent and never affects the
// other keys. The type tests are the strict ones (a number is not a Boolean,
// 1.5 is not an integer); only the consequence differs.
class LooseJsonReader {
 public:
  // A value that is not an object reads as one without keys.
  explicit LooseJsonReader(const nlohmann::json& message);

  // The raw value under the key, or nullptr when it is missing or null.
  const nlohmann::json* find(std::string_view key) const;

  template <JsonDecodable T>
  std::optional<T> get(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr) return std::nullopt;
    return tryDecodeJson<T>(*value);
  }

  template <JsonDecodable T>
  T valueOr(std::string_view key, T fallback) const {
    std::optional<T> value = get<T>(key);
    return value ? std::move(*value) : std::move(fallback);
  }

 private:
  const nlohmann::json* object_;
};

}  // namespace varnox
