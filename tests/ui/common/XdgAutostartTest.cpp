/*
 * Switches autostart on and off in a temporary configuration folder and checks both the reported
 * state and what lies on disk. The calls to setEnabled return something that tests true on
 * failure, so EXPECT_TRUE around them means an error was expected. Damaged entries, blocked
 * folders, a linked folder and an empty program path are covered as well.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/platform/store/TemporaryFolder.hpp"
#include "ui/common/AutostartEntry.hpp"
#include "ui/common/XdgAutostart.hpp"

namespace varnox::ui {
namespace {

// A file that cannot be opened reads as an empty string.
std::string contentOf(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// content is on disk when this returns.
void write(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  // The order of these members matters: config is derived from home, and autostart from config.
  test::TemporaryFolder home;
  std::filesystem::path config = home.path() / "config";
  XdgAutostart autostart{config, "/opt/varnox/bin/varnox"};
};

TEST_F(XdgAutostartTest, SwitchingOnWritesAnEntryForTheProgramAndSwitchingOffRemovesIt) {
  EXPECT_FALSE(autostart.isEnabled());
  ASSERT_FALSE(autostart.setEnabled(true));
  EXPECT_TRUE(autostart.isEnabled());
  EXPECT_EQ(autostart.entryPath(), config / "autostart" / "varnox.desktop");
  EXPECT_EQ(contentOf(autostart.entryPath()), *AutostartEntry::forExecutable("/opt/varnox/bin/varnox"));
  EXPECT_EQ(test::modeOf(autostart.entryPath()), 0644u);
  // The entry must be alone in its folder, with no helper file left beside it.
  EXPECT_EQ(test::namesIn(autostart.folder()), std::set<std::string>{"varnox.desktop"});

  ASSERT_FALSE(autostart.setEnabled(false));
  EXPECT_FALSE(autostart.isEnabled());
  EXPECT_FALSE(std::filesystem::exists(autostart.entryPath()));
  EXPECT_FALSE(autostart.setEnabled(false)) << "switching off twice is no error";
}

TEST_F(XdgAutostartTest, ADamagedOrSwitchedOffEntryReadsAsOffAndIsReplacedBySwitchingOn) {
  // The literal is split because E is a hex digit, and "\x7fE" would be read as one longer escape.
  for (const char* damaged : {"\x7f"
                              "ELF\x02\x01\x01",
                              "[Desktop Entry]\nType=Application\nExec=varnox\nHidden=true\n",
                              "[Desktop Entry]\nType=Application\nExec=varnox\nX-GNOME-Autostart-enabled=false\n"}) {
    write(autostart.entryPath(), damaged);
    EXPECT_FALSE(autostart.isEnabled()) << damaged;
    ASSERT_FALSE(autostart.setEnabled(true));
    EXPECT_TRUE(autostart.isEnabled());
  }
  // The file still begins with the valid entry from the last round and is padded with zeros to 1
  // MiB, so its size is what makes it read as off.
  std::filesystem::resize_file(autostart.entryPath(), 1 << 20);
  EXPECT_FALSE(autostart.isEnabled()) << "a file far too large to be an entry";
}

TEST_F(XdgAutostartTest, AFolderThatCannotHoldTheEntryFailsAndLeavesWhatIsThere) {
  write(config / "autostart", "a file where the folder belongs");
  EXPECT_TRUE(autostart.setEnabled(true));
  EXPECT_FALSE(autostart.isEnabled());
  // Unlike an entry that is merely absent, a blocked folder makes switching off an error too.
  EXPECT_TRUE(autostart.setEnabled(false));
  EXPECT_EQ(contentOf(config / "autostart"), "a file where the folder belongs");

  // The configuration folder would have to lie inside "config-file", which the next line makes a
  // plain file, so it cannot be created.
  XdgAutostart nowhere(home.path() / "config-file" / "inside", "/opt/varnox/bin/varnox");
  write(home.path() / "config-file", "not a folder");
  EXPECT_TRUE(nowhere.setEnabled(true));
  EXPECT_FALSE(nowhere.isEnabled());
}

TEST_F(XdgAutostartTest, AnAutostartFolderThatIsALinkIsUsedWhereItPoints) {
  std::filesystem::create_directories(config);
  std::filesystem::create_directories(home.path() / "dotfiles" / "autostart");
  std::filesystem::create_directory_symlink(home.path() / "dotfiles" / "autostart", config / "autostart");
  ASSERT_FALSE(autostart.setEnabled(true));
  EXPECT_TRUE(autostart.isEnabled());
  // The link has to survive the write, or the user's linked folder would be cut off from the
  // entry.
  EXPECT_TRUE(std::filesystem::is_symlink(config / "autostart"));
  EXPECT_TRUE(std::filesystem::exists(home.path() / "dotfiles" / "autostart" / "varnox.desktop"));
}

TEST_F(XdgAutostartTest, AProgramWithoutAPathAnEntryCanNameIsNotRegistered) {
  XdgAutostart unnamed(config, "");
  EXPECT_TRUE(unnamed.setEnabled(true));
  EXPECT_FALSE(unnamed.isEnabled());
  // A refused program must not leave an entry behind either.
  EXPECT_FALSE(std::filesystem::exists(config / "autostart" / "varnox.desktop"));
}

}  // namespace
}  // namespace varnox::ui
