// The text of a user-dirs.dirs file as the download folder is read from it.
// The file is shell text that the desktop's own tools read by sourcing it: a
// line XDG_DOWNLOAD_DIR="..." whose value, with backslash escapes inside the
// double quotes, is "$HOME/..." or an absolute path; the last such line
// wins. Whatever the file holds, the folder read is empty or absolute, and is
// the folder those tools would use, compared as paths.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system/DownloadFolder.hpp"

namespace {

namespace fs = std::filesystem;

void require(bool condition) {
  if (!condition) std::abort();
}

// The value between the quotes of one line, escapes undone; nothing when the
// line names no download folder.
std::optional<std::string> quotedValue(std::string_view line) {
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
  std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos || line.substr(start, key.size()) != key) return std::nullopt;
  std::string value;
  for (std::size_t i = start + key.size(); i < line.size(); ++i) {
    if (line[i] == '"') return value;
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value.push_back(line[i]);
  }
  return std::nullopt;
}

// The folder the desktop's tools read from the file.
fs::path expected(std::string_view file, const std::string& home) {
  fs::path folder;
  while (!file.empty()) {
    std::size_t end = file.find('\n');
    std::optional<std::string> value = quotedValue(file.substr(0, end));
    file = end == std::string_view::npos ? std::string_view() : file.substr(end + 1);
    if (!value) continue;
    if (value->starts_with("$HOME") && (value->size() == 5 || (*value)[5] == '/')) {
      folder =
          home.empty() ? fs::path() : fs::path(home + "/" + value->substr(std::min<std::size_t>(6, value->size())));
    } else if (value->starts_with('/')) {
      folder = *value;
    }
  }
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  for (const std::string home : {"/home/ada", ""}) {
    fs::path folder = varnox::platform::downloadFolderIn(file, home);
    require(folder.empty() || folder.is_absolute());
    require(folder.lexically_normal() == expected(file, home).lexically_normal());
  }
  return 0;
}
