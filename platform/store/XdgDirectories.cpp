#include "platform/store/XdgDirectories.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace varnox::platform {
namespace {

std::filesystem::path absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return {};
  std::filesystem::path path(value);
  // The XDG Base Directory rules make relative values invalid: they are ignored.
  return path.is_absolute() ? path : std::filesystem::path();
}

// Empty when neither $HOME nor the password database names a home; the
// stores then refuse to work with the relative paths that result.
std::filesystem::path homeDirectory() {
  std::filesystem::path home = absoluteFromEnvironment("HOME");
  if (!home.empty()) return home;
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    std::filesystem::path fromDatabase(found->pw_dir);
    if (fromDatabase.is_absolute()) return fromDatabase;
  }
  return {};
}

std::filesystem::path baseDirectory(const char* variable, const char* underHome) {
  std::filesystem::path fromEnvironment = absoluteFromEnvironment(variable);
  if (!fromEnvironment.empty()) return fromEnvironment;
  std::filesystem::path home = homeDirectory();
  return home.empty() ? std::filesystem::path() : home / underHome;
}

}  // namespace

std::filesystem::path userDataDirectory() { return baseDirectory("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path userConfigDirectory() { return baseDirectory("XDG_CONFIG_HOME", ".config"); }

}  // namespace varnox::platform
