/*
 * Checks the login entry text in both directions: forExecutable turns a path into an entry or
 * refuses it, and startsAtLogin judges whether an entry would start. The first test goes full
 * circle, undoing the escapes of the Exec line with a small reader of its own and comparing the
 * outcome with the path it began from. The other two list paths that must be refused and
 * hand-written entries with their expected verdicts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/common/AutostartEntry.hpp"

namespace varnox::ui {
namespace {

// The command line the session manager runs for an entry: the value's
// escapes undone, then the first argument taken out of its quotes.
std::string startedProgram(const std::string& entry) {
  // The six characters skipped below are the newline and "Exec=", so the key has to begin a line
  // other than the first.
  std::size_t at = entry.find("\nExec=");
  // The search for the end starts one past the newline just matched; from `at` itself it would
  // find that same newline.
  std::string value = entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Escapes are undone in two passes: four backslashes in the value become two here and one in
    // the loop below. A backslash at the very end has nothing to escape and is kept.
    if (value[i] == '\\' && i + 1 < value.size())
      ++i;
    else if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%')
      ++i;
    unescaped += value[i];
  }
  EXPECT_EQ(unescaped.front(), '"');
  EXPECT_EQ(unescaped.back(), '"');
  std::string argument;
  // Both bounds leave out the enclosing quotes, so a quote reached in here belongs to the path.
  for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
    if (unescaped[i] == '\\') ++i;
    argument += unescaped[i];
  }
  return argument;
}

TEST(AutostartEntryTest, AnEntryNamesItsProgramExactlyWhateverThePathHoldsAndStartsIt) {
  for (std::string path : {"/usr/bin/varnox", "/opt/My Apps/var nox", R"(/home/q/"quoted" $HOME `x` 100% \back)",
                           "/home/zoë/bin/varnox"}) {
    auto entry = AutostartEntry::forExecutable(path);
    ASSERT_TRUE(entry) << path;
    EXPECT_EQ(startedProgram(*entry), path);
    EXPECT_TRUE(AutostartEntry::startsAtLogin(*entry)) << *entry;
  }
}

TEST(AutostartEntryTest, APathNoEntryCanHoldMakesNone) {
  // In turn: a relative path, an empty one, two with control characters, and one with a byte that
  // cannot occur in UTF-8.
  for (std::string path : {std::string("varnox"), std::string(), std::string("/bin/var\nnox"),
                           std::string("/bin/var\tnox"), std::string("/bin/\xff")}) {
    EXPECT_FALSE(AutostartEntry::forExecutable(path)) << path;
  }
}

TEST(AutostartEntryTest, OnlyAWellFormedEnabledApplicationEntryStartsAtLogin) {
  struct Case {
    const char* content;
    bool starts;
  };
  // Most rows change one thing in the plain entry of the first row, so a failure points at one
  // rule. In the row with \xc3, that byte opens a two-byte UTF-8 sequence which the following "n"
  // cannot continue.
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=varnox\n", true},
      {"# mine\n\n[Desktop Entry]\nType = Application\r\nExec = varnox\r\nName[de]=V\n", true},
      {"[Desktop Entry]\nType=Application\nExec=varnox\nHidden=true\n", false},
      {"[Desktop Entry]\nType=Application\nExec=varnox\nHidden=false\n", true},
      {"[Desktop Entry]\nType=Application\nExec=varnox\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nType=Link\nExec=varnox\n", false},
      {"[Desktop Entry]\nType=Application\n", false},
      {"[Desktop Entry]\nType=Application\nExec=\n", false},
      // The first of two values counts.
      {"[Desktop Entry]\nType=Application\nExec=varnox\nHidden=false\nHidden=true\n", true},
      // Later groups are actions of the entry.
      {"[Desktop Entry]\nType=Application\nExec=varnox\n[Desktop Action Off]\nHidden=true\n", true},
      {"[Other]\nType=Application\nExec=varnox\n", false},
      {"Type=Application\nExec=varnox\n", false},
      {"[Desktop Entry\nType=Application\nExec=varnox\n", false},
      {"[Desktop Entry]\nType=Application\nExec=varnox\ngarbage line\n", false},
      {"[Desktop Entry]\nType=Application\nExec=var\xc3nox\n", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AutostartEntry::startsAtLogin(c.content), c.starts) << c.content;
}

}  // namespace
}  // namespace varnox::ui
