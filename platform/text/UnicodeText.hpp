#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnox::platform {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// User-perceived characters (extended grapheme clusters): "e" followed by a
// combining acute accent, or a flag made of two regional indicators, is one.
// An ill-formed sequence counts as one replacement character.
std::size_t graphemeCount(std::string_view utf8);

// Strips characters with the Unicode White_Space property (spaces, tabs, line
// and paragraph breaks, no-break and ideographic spaces) from both ends.
std::string_view trimWhiteSpace(std::string_view utf8);

// Percent-encoding for values in links: Unicode letters, marks and numbers and
// "-", "_", ".", "~" stay as they are, every other character becomes "%XX" for
// each byte of its UTF-8 form (upper-case hex). Nothing for ill-formed UTF-8.
std::optional<std::string> percentEncodeKeepingAlphanumerics(std::string_view utf8);

}  // namespace varnox::platform
