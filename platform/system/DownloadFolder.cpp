/*
 * Finds the download folder by reading user-dirs.dirs from the configuration folder and handing
 * its text to downloadFolderIn, which touches neither disk nor environment. The home folder is
 * looked up once and serves three purposes: locating the configuration, expanding "$HOME" and
 * building the fallback. An unreadable file and one that names no usable folder both lead to that
 * fallback.
 */
#include "platform/system/DownloadFolder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace varnox::platform {
namespace {

std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is reported as success with `found` null, so both are checked. pw_dir
  // points into `buffer`; the returned path copies it before the buffer is freed.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

}  // namespace

std::filesystem::path downloadFolderIn(std::string_view userDirs, const std::filesystem::path& home) {
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
  std::filesystem::path folder;
  while (!userDirs.empty()) {
    const std::size_t end = userDirs.find('\n');
    std::string_view line = userDirs.substr(0, end);
    // The text is advanced before any `continue` below, so a skipped line can't be read again.
    userDirs = end == std::string_view::npos ? std::string_view() : userDirs.substr(end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    if (line.empty() || line.front() != '"') continue;
    // A backslash keeps the next character, an escaped quote among them.
    std::string value;
    bool closed = false;
    for (std::size_t i = 1; i < line.size() && !closed; ++i) {
      if (line[i] == '"') {
        closed = true;
      } else {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value.push_back(line[i]);
      }
    }
    // An unclosed value is skipped, and a folder from an earlier line stays.
    if (!closed) continue;
    // "$HOME" must end there or meet a slash: "$HOMEX/a" matches neither branch and changes
    // nothing.
    if (value.starts_with("$HOME") && (value.size() == 5 || value[5] == '/')) {
      // The shell joins the rest to the home folder as text: "$HOME//x" is still under it.
      std::string_view below = std::string_view(value).substr(5);
      while (below.starts_with('/')) below.remove_prefix(1);
      // `below` has lost its leading slashes because joining an absolute path would discard
      // `home`: "$HOME//x" gives home/x, not /x. With no home, an earlier line's folder is cleared
      // too.
      folder = home.empty() ? std::filesystem::path() : home / below;
    } else if (value.starts_with('/')) {
      folder = value;
    }
  }
  return folder;
}

std::filesystem::path userDownloadFolder() {
  const std::filesystem::path home = homeFolder();
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (!home.empty()) {
    config = home / ".config";
  }
  if (!config.empty()) {
    if (std::ifstream file(config / "user-dirs.dirs"); file) {
      std::ostringstream text;
      text << file.rdbuf();
      std::filesystem::path named = downloadFolderIn(text.str(), home);
      if (!named.empty()) return named;
    }
  }
  return home.empty() ? std::filesystem::path() : home / "Downloads";
}

}  // namespace varnox::platform
