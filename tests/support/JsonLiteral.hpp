#pragma once

#include <stdexcept>
#include <string_view>

#include "core/codec/JsonText.hpp"

namespace varnox::test {

// JSON literals in tests; a malformed literal fails loudly.
inline nlohmann::json parsed(std::string_view text) {
  auto value = parseJsonText(text);
  if (!value) throw std::invalid_argument("bad JSON literal");
  return *value;
}

}  // namespace varnox::test
