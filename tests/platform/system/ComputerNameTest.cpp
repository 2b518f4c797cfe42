/*
 * Checks how a display name for the computer is found: the PRETTY_HOSTNAME line is parsed, bytes
 * that are not UTF-8 are replaced, and the kernel's host name serves when the file gives none. The
 * first two tests call the parser and the repair alone; the last runs the whole path on real
 * files.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "platform/system/ComputerName.hpp"

namespace varnox::platform {
namespace {

TEST(ComputerNameTest, PrettyHostNameIsReadInEveryQuotingOfTheFile) {
  struct Case {
    const char* file;
    const char* name;
  };
  for (const Case& c : {
           Case{"PRETTY_HOSTNAME=Studio\n", "Studio"},
           Case{"CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's Laptop\"\n", "Ada's Laptop"},
           Case{"PRETTY_HOSTNAME='Büro \"2\"'\n", "Büro \"2\""},
           Case{"PRETTY_HOSTNAME=\"a \\\"b\\\" \\\\c\"", "a \"b\" \\c"},
           Case{"  PRETTY_HOSTNAME=Spaced  \r\n", "Spaced"},
           Case{"# PRETTY_HOSTNAME=commented\nICON_NAME=computer\n", ""},
           Case{"", ""},
       })
    EXPECT_EQ(prettyHostName(c.file), c.name) << c.file;
}

TEST(ComputerNameTest, IllFormedBytesBecomeReplacementCharacters) {
  EXPECT_EQ(withValidUtf8("Caf\xC3\xA9"), "Caf\xC3\xA9");
  EXPECT_EQ(withValidUtf8("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(withValidUtf8("cut \xE2\x82"), "cut \xEF\xBF\xBD");
  // An encoded surrogate: 0xA0 may not follow 0xED, so each of the three bytes is replaced by
  // itself, while the cut but well-begun sequence above becomes a single replacement.
  EXPECT_EQ(withValidUtf8("\xED\xA0\x80"), std::string("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"));
}

TEST(ComputerNameTest, TheFileWinsAndTheKernelNameStandsInWithoutIt) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("name-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  { std::ofstream(folder / "machine-info") << "PRETTY_HOSTNAME=\"Living Room \xFF\"\n"; }
  EXPECT_EQ(computerName(folder / "machine-info"), "Living Room \xEF\xBF\xBD");

  // One byte more than gethostname is told of, so the text ends in a zero even if the name is cut.
  char kernel[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(kernel, sizeof kernel - 1), 0);
  EXPECT_EQ(computerName(folder / "missing"), kernel);
  { std::ofstream(folder / "blank") << "PRETTY_HOSTNAME=\"  \"\n"; }
  // A quoted value of blanks alone counts as no name.
  EXPECT_EQ(computerName(folder / "blank"), kernel);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace varnox::platform
