/*
 * Converts bytes to hexadecimal text and back; what toHex writes, fromHex turns into the same
 * bytes.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Bytes.hpp"

namespace varnox {

// Lower-case hexadecimal, no separators.
inline std::string toHex(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    // High nibble first: 0x2F gives '2' and then 'f'.
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
  }
  return out;
}

// Accepts either case; nothing for odd lengths or non-hex characters.
inline std::optional<Bytes> fromHex(std::string_view text) {
  // Yields 0 to 15, or -1 for a character that is no hex digit; 'b' gives 11.
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The even length is what lets the loop read text[i + 1]. Empty text passes and gives empty
  // Bytes, not nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = nibble(text[i]);
    int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

}  // namespace varnox
