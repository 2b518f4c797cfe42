#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Bytes.hpp"

namespace varnox {

// Lower-case hexadecimal, no separators.
std::string toHex(ByteView bytes);
// Accepts either case; nothing for odd lengths or non-hex characters.
std::optional<Bytes> fromHex(std::string_view text);

}  // namespace varnox
