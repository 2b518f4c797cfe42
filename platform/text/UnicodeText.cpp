/*
 * Validates, counts, trims and percent-encodes UTF-8 text with ICU. Validation, trimming and
 * encoding step through code points with two helpers that use 32-bit positions, so longer text has
 * to be turned away first: isValidUtf8 and trimWhiteSpace check the size themselves, and the
 * encoder relies on isValidUtf8. A negative code point marks an ill-formed sequence. Grapheme
 * counting uses an ICU text and break iterator instead.
 */
#include "platform/text/UnicodeText.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cctype>
#include <cstdint>
#include <limits>

#include "platform/base/Hex.hpp"
#include "platform/base/UniqueHandle.hpp"

namespace varnox::platform {

namespace {

using TextHandle = UniqueHandle<UText, utext_close>;
using BreakIteratorHandle = UniqueHandle<UBreakIterator, ubrk_close>;

// The code point that starts at `at`, or a negative value for an ill-formed
// sequence; `at` moves past what was read either way.
UChar32 nextCodePoint(std::string_view text, std::size_t& at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto length = static_cast<std::int32_t>(text.size());
  auto position = static_cast<std::int32_t>(at);
  UChar32 c;
  U8_NEXT(bytes, position, length, c);
  at = static_cast<std::size_t>(position);
  return c;
}

// The code point that ends at `end`, or a negative value; `end` moves back.
UChar32 previousCodePoint(std::string_view text, std::size_t& end) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto position = static_cast<std::int32_t>(end);
  UChar32 c;
  U8_PREV(bytes, 0, position, c);
  end = static_cast<std::size_t>(position);
  return c;
}

// The sign check makes an ill-formed sequence count as not white space, so trimming stops there.
bool isWhiteSpace(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

bool staysUnencoded(UChar32 c) {
  if (c == '-' || c == '_' || c == '.' || c == '~') return true;
  // Letters, marks and numbers are picked by general category, so "é" and "5" stay while a space
  // or "&" does not.
  constexpr std::uint32_t kept = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
  return (U_GET_GC_MASK(c) & kept) != 0;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
  for (std::size_t at = 0; at < text.size();)
    if (nextCodePoint(text, at) < 0) return false;
  return true;
}

std::size_t graphemeCount(std::string_view utf8) {
  if (utf8.empty()) return 0;
  UErrorCode status = U_ZERO_ERROR;
  TextHandle text(utext_openUTF8(nullptr, utf8.data(), static_cast<std::int64_t>(utf8.size()), &status));
  // When ICU fails, the byte count stands in, which is never below the number of clusters.
  if (U_FAILURE(status)) return utf8.size();
  BreakIteratorHandle iterator(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
  if (U_FAILURE(status)) return utf8.size();
  ubrk_setUText(iterator.get(), text.get(), &status);
  if (U_FAILURE(status)) return utf8.size();
  std::size_t count = 0;
  // The boundary at 0 is not counted, and each later boundary closes one cluster: "ab" has
  // boundaries at 1 and 2, which gives 2.
  ubrk_first(iterator.get());
  while (ubrk_next(iterator.get()) != UBRK_DONE) ++count;
  return count;
}

std::string_view trimWhiteSpace(std::string_view utf8) {
  if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return utf8;
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    std::size_t next = begin;
    if (!isWhiteSpace(nextCodePoint(utf8, next))) break;
    begin = next;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    std::size_t previous = end;
    // The backward read may look as far as offset 0, so a start before `begin` ends the trimming
    // and keeps `end` from crossing it.
    if (!isWhiteSpace(previousCodePoint(utf8, previous)) || previous < begin) break;
    end = previous;
  }
  return utf8.substr(begin, end - begin);
}

std::optional<std::string> percentEncodeKeepingAlphanumerics(std::string_view utf8) {
  if (!isValidUtf8(utf8)) return std::nullopt;
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    std::size_t start = at;
    UChar32 c = nextCodePoint(utf8, at);
    if (staysUnencoded(c)) {
      out.append(utf8.substr(start, at - start));
      continue;
    }
    // Upper-case digits, as URIs write them.
    const std::string digits = toHex(asBytes(utf8.substr(start, at - start)));
    // Two digits stand for one byte: a euro sign, bytes E2 82 AC, becomes %E2%82%AC.
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      out.push_back('%');
      out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(digits[i]))));
      out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(digits[i + 1]))));
    }
  }
  return out;
}

}  // namespace varnox::platform
