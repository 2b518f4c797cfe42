/*
 * Checks the lines and the icon that trayMenuLines and trayIconSymbol derive from a TrayMenuState,
 * with no QMenu involved. The table test flattens the lines with shape() and so covers order, text
 * and toggle marks. The second test covers what shape() drops: the action behind each line and the
 * shortcut shown with it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/TrayMenuModel.hpp"

namespace varnox::app {
namespace {

using Kind = TrayMenuLine::Kind;

// The menu as a list of short lines: kind letter, text, [x] for a checked toggle.
std::vector<std::string> shape(const std::vector<TrayMenuLine>& lines) {
  std::vector<std::string> out;
  for (const TrayMenuLine& line : lines) {
    // A checked toggle "Launch at Login" becomes "[x] Launch at Login". Headers, captions, texts
    // and commands all reach the default branch and give bare text, so a mix-up among those kinds
    // does not show in the result.
    switch (line.kind) {
      case Kind::separator:
        out.push_back("---");
        break;
      case Kind::toggle:
        out.push_back((line.checked ? "[x] " : "[ ] ") + line.text);
        break;
      default:
        out.push_back(line.text);
    }
  }
  return out;
}

// One row: the state that goes in, the menu and icon that must come out, and a name that only
// labels a failure.
struct Case {
  const char* name;
  TrayMenuState state;
  std::vector<std::string> menu;
  ui::Symbol icon;
};

TEST(TrayMenuModelTest, EachServerStateGivesItsLinesAndIcon) {
  const std::string key = "Key D75A:9801:82B1:0AB7";
  // These six lines end the menu in every state. The helper below appends them to a row's own
  // lines, so the paused row with its five lines expects eleven in all.
  const std::vector<std::string> tail = {"---", "Open Varnox Window", "Generate 6-Digit Pairing PIN", "Settings…",
                                         "---", "Quit Varnox"};
  auto menu = [&](std::vector<std::string> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // The braces fill TrayMenuState by position: listening, viewer name, capture text, key
  // fingerprint, pairing PIN, launch at login. A viewer replaces the key line with its name and a
  // disconnect command, and a PIN adds a separator and a line after the toggles. The icon follows
  // the viewer alone: paused and listening share one symbol.
  const Case cases[] = {
      {"paused, no viewer",
       {false, std::nullopt, "", "D75A:9801:82B1:0AB7", std::nullopt, false},
       menu({"Varnox Host · Paused", key, "---", "[ ] Allow Remote Access to This Computer", "[ ] Launch at Login"}),
       ui::Symbol::display},
      {"listening, launch at login",
       {true, std::nullopt, "", "D75A:9801:82B1:0AB7", std::nullopt, true},
       menu({"Varnox Host · Listening", key, "---", "[x] Allow Remote Access to This Computer", "[x] Launch at Login"}),
       ui::Symbol::display},
      {"a viewer before its capture started",
       {true, "MacBook", "", "D75A:9801:82B1:0AB7", std::nullopt, false},
       menu({"Varnox Host · Listening", "Streaming to MacBook ()", "Disconnect Active Client", "---",
             "[x] Allow Remote Access to This Computer", "[ ] Launch at Login"}),
       ui::Symbol::display2},
      {"a viewer being served",
       {true, "MacBook", "2560×1440 @ 2.0x", "D75A:9801:82B1:0AB7", std::nullopt, false},
       menu({"Varnox Host · Listening", "Streaming to MacBook (2560×1440 @ 2.0x)", "Disconnect Active Client", "---",
             "[x] Allow Remote Access to This Computer", "[ ] Launch at Login"}),
       ui::Symbol::display2},
      {"a pairing window open",
       {true, std::nullopt, "", "D75A:9801:82B1:0AB7", "042917", false},
       menu({"Varnox Host · Listening", key, "---", "[x] Allow Remote Access to This Computer", "[ ] Launch at Login",
             "---", "Pairing PIN: 042917"}),
       ui::Symbol::display},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shape(trayMenuLines(c.state)), c.menu) << c.name;
    EXPECT_EQ(trayIconSymbol(c.state), c.icon) << c.name;
  }
}

TEST(TrayMenuModelTest, OnlyTheCommandLinesActAndTheTwoCommandsShowTheirKeys) {
  // Viewer and PIN are both set, a mix the table above lacks, so the disconnect command and the
  // PIN line are in the menu together.
  TrayMenuState state{true, "MacBook", "1920×1080 @ 1.0x", "FP", "123456", false};
  std::vector<std::pair<TrayAction, std::string>> actions;
  for (const TrayMenuLine& line : trayMenuLines(state)) {
    // Comparing the two truths checks both directions: a passive line that carries an action
    // fails, and so does an active line without one.
    bool passive = line.kind == Kind::header || line.kind == Kind::caption || line.kind == Kind::text ||
                   line.kind == Kind::separator;
    EXPECT_EQ(passive, line.action == TrayAction::none) << line.text;
    // Pairs are collected in menu order, so the comparison below also fixes the order of the
    // commands. An empty string means the line shows no shortcut.
    if (!passive) actions.emplace_back(line.action, line.keys);
  }
  EXPECT_EQ(actions, (std::vector<std::pair<TrayAction, std::string>>{{TrayAction::disconnectActiveClient, ""},
                                                                      {TrayAction::remoteAccess, ""},
                                                                      {TrayAction::launchAtLogin, ""},
                                                                      {TrayAction::openWindow, ""},
                                                                      {TrayAction::generatePairingPin, ""},
                                                                      {TrayAction::openSettings, "Super+,"},
                                                                      {TrayAction::quit, "Super+Q"}}));
}

}  // namespace
}  // namespace varnox::app
