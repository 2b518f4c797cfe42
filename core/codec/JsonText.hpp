#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/codec/JsonValue.hpp"

namespace varnox {

// Deeper nesting than any record of ours holds; refusing it keeps the
// recursive writers and readers away from the end of the stack.
inline constexpr std::size_t maxJsonDepth = 64;

// One JSON value from outside text, or nothing: invalid JSON, invalid UTF-8,
// anything after the value but white space, or nesting beyond maxJsonDepth.
// Never throws.
std::optional<nlohmann::json> parseJsonText(std::string_view text);

// Compact JSON text (no white space), or nothing when a string of the value
// is not valid UTF-8. Never throws.
std::optional<std::string> dumpJsonText(const nlohmann::json& value);

// A record from outside text, or nothing when the text is no JSON or the
// value does not decode. Never throws for any text.
template <JsonDecodable T>
std::optional<T> decodeJsonText(std::string_view text) {
  std::optional<nlohmann::json> value = parseJsonText(text);
  if (!value) return std::nullopt;
  return tryDecodeJson<T>(*value);
}

}  // namespace varnox
