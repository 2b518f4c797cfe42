#include "tests/support/desktop/TestDesktop.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

namespace varnox::test {

std::optional<std::string> TestDesktop::unavailableReason() {
  if (auto reason = XvfbServer::unavailableReason()) return reason;
  return PulseServer::unavailableReason();
}

TestDesktop::TestDesktop(std::string netns) : netns_(std::move(netns)) {
  if (auto reason = unavailableReason()) throw std::runtime_error(*reason);
  std::string pattern = (std::filesystem::temp_directory_path() / "varnox-desktop-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder for the desktop");
  folder_ = pattern;
  home_ = folder_ / "home";
  try {
    for (const auto& folder : {home_, configFolder(), dataFolder(), cacheFolder(), downloadFolder()})
      std::filesystem::create_directory(folder);
    // Programs refuse a runtime folder that others may enter.
    if (::mkdir(runtimeFolder().c_str(), 0700) != 0) throw std::runtime_error("cannot make the runtime folder");
    // The download folder lies outside the home on purpose: a program that
    // finds it read user-dirs.dirs rather than guessing ~/Downloads.
    std::ofstream userDirs(configFolder() / "user-dirs.dirs");
    userDirs << "XDG_DOWNLOAD_DIR=\"" << downloadFolder().string() << "\"\n";
    userDirs.close();
    if (!userDirs) throw std::runtime_error("cannot write the desktop's user-dirs.dirs");
    x_ = std::make_unique<XvfbServer>();
    sound_ = std::make_unique<PulseServer>();
  } catch (...) {
    removeFolder();
    throw;
  }
}

TestDesktop::~TestDesktop() {
  sound_.reset();
  x_.reset();
  removeFolder();
}

void TestDesktop::removeFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::string> TestDesktop::environment() const {
  return {"DISPLAY=" + display(), "PULSE_SERVER=" + soundServer(), "HOME=" + home_.string(),
          "XDG_CONFIG_HOME=" + configFolder().string(), "XDG_DATA_HOME=" + dataFolder().string(),
          "XDG_CACHE_HOME=" + cacheFolder().string(), "XDG_RUNTIME_DIR=" + runtimeFolder().string(),
          "XDG_SESSION_TYPE=x11",
          // Nothing reaches the session bus of whoever runs the tests.
          "DBUS_SESSION_BUS_ADDRESS=disabled:",
          // Nor the production cloud, STUN server or update host: the
          // program finds nothing listening on this computer instead.
          "VARNOX_CLOUD_API_BASE_URL=http://127.0.0.1:9", "VARNOX_CLOUD_STUN_HOST=127.0.0.1",
          "VARNOX_UPDATE_HOST=127.0.0.1:9"};
}

std::vector<std::string> TestDesktop::withEnvironment(const std::vector<std::string>& argv) const {
  std::vector<std::string> command{"env", "-u", "WAYLAND_DISPLAY"};
  for (auto& variable : environment()) command.push_back(std::move(variable));
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

std::unique_ptr<ChildProcess> TestDesktop::start(const std::vector<std::string>& argv,
                                                 const std::string& logPath) const {
  return std::make_unique<ChildProcess>(withEnvironment(argv), netns_, logPath);
}

CommandResult TestDesktop::run(const std::vector<std::string>& argv) const {
  return runCommand(withEnvironment(argv), netns_);
}

}  // namespace varnox::test
