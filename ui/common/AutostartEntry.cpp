#include "ui/common/AutostartEntry.hpp"

#include <map>

#include "platform/text/UnicodeText.hpp"

namespace varnox::ui {
namespace {

// One argument of an Exec line: quoted, with the characters that keep a
// meaning inside quotes escaped, then escaped again as a string value (the
// session manager undoes the value's escapes before it splits the command).
std::string quotedArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
    // A field code starts with "%"; a literal one is doubled.
    if (c == '%') value += '%';
  }
  return value;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> AutostartEntry::forExecutable(const std::filesystem::path& executable) {
  const std::string& path = executable.native();
  if (!executable.is_absolute() || !platform::isValidUtf8(path)) return std::nullopt;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Varnox\n"
         "Comment=Remote desktop viewer and host\n"
         "Exec=" +
         quotedArgument(path) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool AutostartEntry::startsAtLogin(std::string_view content) {
  if (!platform::isValidUtf8(content)) return false;
  std::map<std::string, std::string, std::less<>> keys;
  bool inEntryGroup = false;
  bool sawGroup = false;
  while (!content.empty()) {
    std::size_t end = content.find('\n');
    std::string_view line = trimmed(content.substr(0, end));
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return false;
      // Only the first group describes the entry; the others are actions.
      if (sawGroup) break;
      sawGroup = true;
      inEntryGroup = line == "[Desktop Entry]";
      if (!inEntryGroup) return false;
      continue;
    }
    std::size_t equals = line.find('=');
    if (!inEntryGroup || equals == std::string_view::npos) return false;
    std::string_view name = trimmed(line.substr(0, equals));
    std::string_view value = trimmed(line.substr(equals + 1));
    if (name.empty()) return false;
    keys.emplace(std::string(name), std::string(value));
  }
  auto value = [&keys](std::string_view name) -> std::string_view {
    auto found = keys.find(name);
    return found == keys.end() ? std::string_view() : std::string_view(found->second);
  };
  return inEntryGroup && value("Type") == "Application" && !value("Exec").empty() && value("Hidden") != "true" &&
         value("X-GNOME-Autostart-enabled") != "false";
}

}  // namespace varnox::ui
