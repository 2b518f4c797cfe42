#include <gtest/gtest.h>

#include "platform/system/DownloadFolder.hpp"

namespace varnox::platform {
namespace {

TEST(DownloadFolderTest, TheUserDirsFileNamesTheFolder) {
  struct Case {
    const char* file;
    const char* folder;
  };
  for (const Case& c : {
           Case{"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/ada/Downloads"},
           Case{"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9"
                "chargements\"\n",
                "/home/ada/T\xC3\xA9l\xC3\xA9"
                "chargements"},
           Case{"XDG_DOWNLOAD_DIR=\"/data/incoming\"", "/data/incoming"},
           Case{"XDG_DOWNLOAD_DIR=\"$HOME\"", "/home/ada/"},
           Case{"XDG_DOWNLOAD_DIR=\"relative/path\"", ""},
           Case{"XDG_DOWNLOAD_DIR=$HOME/unquoted", ""},
           Case{"XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"", ""},
           Case{"", ""},
           // The value as the shell reads it: an escaped quote is part of the name, and a
           // doubled slash after $HOME stays under the home folder.
           Case{"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"", "/home/ada/My \"Files\""},
           Case{"XDG_DOWNLOAD_DIR=\"$HOME//Downloads\"", "/home/ada/Downloads"},
           Case{"XDG_DOWNLOAD_DIR=\"$HOME/open\\\"", ""},
       })
    EXPECT_EQ(downloadFolderIn(c.file, "/home/ada"), std::filesystem::path(c.folder)) << c.file;
}

}  // namespace
}  // namespace varnox::platform
