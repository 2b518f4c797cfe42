/*
 * Works out a display name in three steps: prettyHostName scans the machine-info text,
 * kernelHostName stands in when that leaves nothing but blanks, and withValidUtf8 repairs
 * whichever was chosen. The repair comes last because neither source checks its bytes. The helpers
 * share no state, and failures show up as empty strings, not errors.
 */
#include "platform/system/ComputerName.hpp"

#include <unicode/utf8.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>

namespace varnox::platform {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// One value as the machine-info syntax writes it: bare, in double quotes
// with backslash escapes, or in single quotes taken literally.
std::string unquoted(std::string_view value) {
  value = trimmed(value);
  if (value.empty()) return {};
  if (value.front() == '\'') {
    // Without a closing quote the rest of the value is kept. For 'ab' the quote is found at 3, so
    // substr(1, 2) gives ab.
    std::size_t end = value.find('\'', 1);
    return std::string(value.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
  }
  if (value.front() != '"') return std::string(value);
  std::string out;
  for (std::size_t i = 1; i < value.size(); ++i) {
    char c = value[i];
    if (c == '"') break;
    // A backslash at the very end has nothing to escape and is kept as itself.
    if (c == '\\' && i + 1 < value.size()) c = value[++i];
    out.push_back(c);
  }
  return out;
}

std::string kernelHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte is held back so that the name stays terminated even if it is cut short.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

std::string prettyHostName(std::string_view machineInfo) {
  constexpr std::string_view key = "PRETTY_HOSTNAME=";
  std::string value;
  while (!machineInfo.empty()) {
    std::size_t end = machineInfo.find('\n');
    std::string_view line = trimmed(machineInfo.substr(0, end));
    // The last assignment wins, even an empty one, which clears an earlier name.
    if (line.starts_with(key)) value = unquoted(line.substr(key.size()));
    if (end == std::string_view::npos) break;
    machineInfo.remove_prefix(end + 1);
  }
  return value;
}

std::string withValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t start = at;
    UChar32 c;
    // U8_NEXT moves `at` past what it examined and makes c negative for an ill-formed sequence, so
    // the loop always advances. In "a\xFFb" the middle byte alone is replaced, and 3 bytes become
    // 5.
    U8_NEXT(bytes, at, length, c);
    if (c < 0) {
      out.append(replacementCharacter);
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
  }
  return out;
}

std::string computerName(const std::filesystem::path& machineInfo) {
  std::string name;
  if (std::ifstream file(machineInfo); file) {
    std::ostringstream content;
    content << file.rdbuf();
    name = prettyHostName(content.str());
  }
  if (trimmed(name).empty()) name = kernelHostName();
  return withValidUtf8(name);
}

}  // namespace varnox::platform
