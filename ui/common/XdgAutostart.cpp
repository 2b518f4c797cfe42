#include "ui/common/XdgAutostart.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/store/PrivateFiles.hpp"
#include "platform/store/XdgDirectories.hpp"
#include "ui/common/AutostartEntry.hpp"

namespace varnox::ui {
namespace {

// An entry is a few hundred bytes; anything far larger is not ours.
constexpr off_t maxEntryBytes = 64 * 1024;

// The autostart folder, held open. A folder reached through a link (a
// dotfiles manager's, say) is opened where the link points; a missing one is
// made private to the user.
platform::SysResult<platform::PrivateFolder> openFolder(const std::filesystem::path& folder, bool create) {
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(folder, error);
  if (!error) return platform::PrivateFolder::open(real);
  if (!create || error != std::errc::no_such_file_or_directory) return error;
  return platform::PrivateFolder::make(folder);
}

}  // namespace

XdgAutostart::XdgAutostart(std::filesystem::path configDirectory, std::filesystem::path executable)
    : configDirectory_(std::move(configDirectory)), executable_(std::move(executable)) {}

XdgAutostart XdgAutostart::forThisProgram() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return XdgAutostart(platform::userConfigDirectory(), error ? std::filesystem::path() : executable);
}

bool XdgAutostart::isEnabled() const {
  auto folder = openFolder(this->folder(), false);
  if (!folder) return false;
  auto status = folder->status(entryName);
  if (!status || !S_ISREG(status->st_mode) || status->st_size > maxEntryBytes) return false;
  platform::FileRead read = folder->read(entryName);
  if (read.outcome != platform::FileRead::Outcome::found) return false;
  const auto& bytes = read.content;
  return AutostartEntry::startsAtLogin(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::error_code XdgAutostart::setEnabled(bool enabled) {
  if (!enabled) {
    auto folder = openFolder(this->folder(), false);
    if (!folder) return folder.error() == std::errc::no_such_file_or_directory ? std::error_code() : folder.error();
    return folder->remove(entryName);
  }
  std::optional<std::string> entry = AutostartEntry::forExecutable(executable_);
  if (!entry) return platform::sysError(EINVAL);
  auto folder = openFolder(this->folder(), true);
  if (!folder) return folder.error();
  return folder->replace(entryName, asBytes(*entry), 0644);
}

}  // namespace varnox::ui
