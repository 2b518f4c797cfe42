/*
 * Checks header names and values character by character, so that a caller's text cannot break the
 * line structure of a request head.
 */
#include "platform/http/HeaderText.hpp"

#include <algorithm>
#include <string_view>

namespace varnox::platform {

bool isHeaderName(std::string_view name) {
  constexpr std::string_view symbols = "!#$%&'*+-.^_`|~";
  // The test for an empty name is needed because `all_of` holds for an empty range.
  return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           symbols.find(c) != std::string_view::npos;
  });
}

bool isHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace varnox::platform
