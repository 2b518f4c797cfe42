#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The small rules by which the sheets read what the user typed: which ends
// are trimmed for which test, how characters are counted, how a port is read.
namespace varnox::ui {

// The text without spaces and tabs at either end; line breaks stay. The
// enabling rules test e-mail addresses and host names with it.
std::string_view trimSpacesAndTabs(std::string_view utf8);

// Characters as the user sees them: an emoji or an accented letter counts once.
std::size_t characterCount(std::string_view utf8);

// The port of the direct pairing sheet: the text trimmed of white space and
// line breaks, then an optional "+" or "-" and one or more ASCII digits with
// nothing after them, of a value that fits in 16 bits ("-" admits only zero).
// Any other text gives the default port, and so does 0, which names no port.
std::uint16_t pairingPortFromText(std::string_view utf8);

inline constexpr std::uint16_t defaultControlPort = 48110;

}  // namespace varnox::ui
