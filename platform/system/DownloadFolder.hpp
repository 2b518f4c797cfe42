#pragma once

#include <filesystem>
#include <string_view>

namespace varnox::platform {

// The user's download folder as the desktop names it: XDG_DOWNLOAD_DIR of
// user-dirs.dirs in the configuration folder ("$HOME/..." or an absolute
// path), else ~/Downloads. Empty when there is no home folder.
std::filesystem::path userDownloadFolder();

// XDG_DOWNLOAD_DIR read from the text of a user-dirs.dirs file, "$HOME"
// replaced by `home`; empty when the file does not name an absolute folder.
std::filesystem::path downloadFolderIn(std::string_view userDirs, const std::filesystem::path& home);

}  // namespace varnox::platform
