/*
 * Turns typed text into what the sheets need: a trimmed view into the caller's own bytes, a count
 * of characters, or a port that falls back to the default instead of reporting an error.
 */
#include "ui/sheets/SheetInput.hpp"

#include "platform/text/UnicodeText.hpp"

namespace varnox::ui {

std::string_view trimSpacesAndTabs(std::string_view utf8) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!utf8.empty() && isBlank(utf8.front())) utf8.remove_prefix(1);
  while (!utf8.empty() && isBlank(utf8.back())) utf8.remove_suffix(1);
  return utf8;
}

std::size_t characterCount(std::string_view utf8) { return platform::graphemeCount(utf8); }

std::uint16_t pairingPortFromText(std::string_view utf8) {
  std::string_view text = platform::trimWhiteSpace(utf8);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return defaultControlPort;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return defaultControlPort;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit stops the value from wrapping on long input: it enters a step at
    // 65535 at most and leaves it at 655359 at most.
    if (value > 0xFFFF) return defaultControlPort;
  }
  if (value == 0 || negative) return defaultControlPort;
  return static_cast<std::uint16_t>(value);
}

}  // namespace varnox::ui
