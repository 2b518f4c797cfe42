#pragma once

#include <filesystem>

namespace varnox::platform {

// The user's XDG base folders: the
// environment variable when it holds an absolute path, else the standard
// folder under the home directory ($HOME, or the password database).
std::filesystem::path userDataDirectory();    // $XDG_DATA_HOME, ~/.local/share
std::filesystem::path userConfigDirectory();  // $XDG_CONFIG_HOME, ~/.config

// The folder name of this application below those base folders.
inline constexpr const char* applicationFolderName = "varnox";

}  // namespace varnox::platform
