/*
 * Compares composed interface texts with the exact wording expected, then searches the sources of
 * those texts for words that do not belong on a Linux desktop. The first test calls the functions
 * with sample values; the second reads the files from the source tree, so it needs that tree at
 * run time.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ui/common/UiText.hpp"

namespace varnox::ui::text {
namespace {

TEST(UiTextTest, ComposedTextsReadAsTheWindowsShowThem) {
  struct Case {
    std::string actual;
    std::string expected;
  };
  // The rows also fix rounding and limits. Rates and losses keep one decimal, so 45.21 gives 45.2
  // and 0.06 gives 0.1. Time left is split into minutes and two-digit seconds: 65 is 1:05, and a
  // negative value shows as 0:00.
  const Case cases[] = {
      {tray::streamingTo("MacBook", "2560×1440 @ 2.0x"), "Streaming to MacBook (2560×1440 @ 2.0x)"},
      // A viewer whose capture has not started yet has no resolution.
      {tray::streamingTo("MacBook", ""), "Streaming to MacBook ()"},
      {tray::hostKey("D75A:9801:82B1:0AB7"), "Key D75A:9801:82B1:0AB7"},
      {tray::pairingPin("042917"), "Pairing PIN: 042917"},
      {update::sizeMismatch(99, 157286400), "Downloaded size mismatch (99 vs 157286400 bytes)."},
      {update::upToDate("0.1.0"), "Up to date (v0.1.0)"},
      {update::downloading("1.4.0"), "Downloading Varnox 1.4.0…"},
      {session::megabits(45.21), "45.2 Mbps"},
      {session::megabits(20), "20.0 Mbps"},
      {session::loss(0.06), "0.1% loss"},
      {session::frameRates(60, 59), "60/59 FPS"},
      {session::streamSize(1920, 1080, 60), "· 1920×1080 · 60fps"},
      {session::settingsFooter("HEVC", 25, 0, 0), "HEVC · 25 Mbps · 0.0% loss · FEC 0"},
      {pairingQr::addressLine("192.168.1.7", 48110, "D75A:9801:82B1:0AB7"),
       "192.168.1.7:48110  ·  Key D75A:9801:82B1:0AB7"},
      {pairingQr::expiryLine(300), "Expires in 5:00 · Ed25519 + X25519 mutual auth"},
      {pairingQr::expiryLine(65), "Expires in 1:05 · Ed25519 + X25519 mutual auth"},
      {pairingQr::expiryLine(-3), "Expires in 0:00 · Ed25519 + X25519 mutual auth"},
      {dashboard::noOtherComputers(std::string("ada@example.com")),
       "No other computers signed in yet. Install Varnox on your Linux or Windows PC and sign into ada@example.com."},
      {dashboard::noOtherComputers(std::nullopt),
       "No other computers signed in yet. Install Varnox on your Linux or Windows PC and sign into this account."},
      {dashboard::hostAddress("192.168.1.50", 48110), "192.168.1.50:48110"},
      {dashboard::removeDeviceTitle("Studio"), "Remove Studio from your Varnox account?"},
      {preferences::scrollSpeedValue(0.4), "0.40×"},
      {preferences::scrollSpeedValue(3.0), "3.00×"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// The texts are read on a Linux desktop: no Mac key glyphs, no Apple product
// words, and this computer is never called a Mac.
TEST(UiTextTest, NoTextNamesMacKeysOrThisComputerAsAMac) {
  // Searching the source instead of calling functions covers texts the table above leaves out, but
  // comments and names in these files are searched as well.
  for (const char* file : {"/ui/common/UiText.hpp", "/ui/common/UiText.cpp"}) {
    std::ifstream in(std::string(VARNOX_SOURCE_DIR) + file);
    // Without this stop, a file that did not open would leave the content empty, and every search
    // below would pass.
    ASSERT_TRUE(in) << file;
    std::stringstream content;
    content << in.rdbuf();
    // The search respects case and matches parts of words, so "This Machine" would fail as well,
    // while "MacBook" alone passes.
    for (const char* word : {"⌘", "⌃", "⌥", "This Mac", "this Mac", "another Mac", "macOS", "ProMotion", "Retina"}) {
      EXPECT_EQ(content.str().find(word), std::string::npos) << word << " in " << file;
    }
  }
}

}  // namespace
}  // namespace varnox::ui::text
