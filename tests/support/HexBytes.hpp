#pragma once

#include <stdexcept>
#include <string_view>

#include "platform/base/Hex.hpp"

namespace varnox::test {

// Hex literals in tests; a typo fails loudly instead of giving empty bytes.
inline Bytes hex(std::string_view text) {
  std::string compact;
  for (char c : text)
    if (c != ' ' && c != ':' && c != '\n') compact.push_back(c);
  auto bytes = fromHex(compact);
  if (!bytes) throw std::invalid_argument("bad hex literal");
  return *bytes;
}

}  // namespace varnox::test
