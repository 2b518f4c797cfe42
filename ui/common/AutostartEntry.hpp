#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnox::ui {

// The desktop entry that starts this program when the user logs in, in the
// freedesktop.org format the desktop's session manager reads.
class AutostartEntry {
 public:
  // The entry's text for the program at `executable` (an absolute path);
  // nothing for a path no entry can name (relative, control characters,
  // invalid UTF-8).
  static std::optional<std::string> forExecutable(const std::filesystem::path& executable);

  // Whether `content` is an entry the session manager starts: its first
  // group is [Desktop Entry], of type Application with a command, neither
  // hidden nor switched off. Anything malformed or not UTF-8 starts nothing.
  static bool startsAtLogin(std::string_view content);
};

}  // namespace varnox::ui
