/*
 * Puts the model's lines into real Qt menus and operates them. fillTrayMenu is tested on a bare
 * QMenu with a callback that records each choice. TrayMenu is tested with a state function that
 * reads a local variable, so a test can change the state and see what the next opening shows. The
 * last test saves pictures of the menu and icon in four states.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <utility>
#include <vector>

#include "app/TrayMenu.hpp"
#include "tests/platform/ui-bridge/QtTestLoop.hpp"
#include "tests/ui/common/QtTestApplication.hpp"
#include "tests/ui/common/Screenshots.hpp"

namespace varnox::app {
namespace {

// Gives the first match in menu order, or null. A prefix is enough because a shortcut follows the
// text after a tab: "Quit Varnox" finds "Quit Varnox\tSuper+Q".
QAction* actionNamed(QMenu& menu, const QString& prefix) {
  for (QAction* action : menu.actions()) {
    if (action->text().startsWith(prefix)) return action;
  }
  return nullptr;
}

class TrayMenuTest : public ::testing::Test {
 protected:
  // Qt needs its application object before any menu or pixmap is made, so every test gets it here.
  TrayMenuTest() { test::qtTestApplication(); }
};

TEST_F(TrayMenuTest, TheMenuShowsEveryLineAndReportsChoicesWithTheToggleState) {
  QMenu menu;
  std::vector<std::pair<TrayAction, bool>> acts;
  // With a viewer and a PIN both present, the menu holds the disconnect command and the PIN line
  // at once.
  TrayMenuState state{true, "MacBook", "2560×1440 @ 2.0x", "D75A:9801:82B1:0AB7", "042917", false};
  fillTrayMenu(menu, trayMenuLines(state), [&](TrayAction a, bool checked) { acts.emplace_back(a, checked); });

  QAction* header = actionNamed(menu, "Varnox Host");
  ASSERT_TRUE(header);
  EXPECT_FALSE(header->isEnabled());
  EXPECT_FALSE(actionNamed(menu, "Pairing PIN: 042917")->isEnabled());
  QAction* remote = actionNamed(menu, "Allow Remote Access");
  ASSERT_TRUE(remote && remote->isCheckable() && remote->isChecked());
  QAction* quit = actionNamed(menu, "Quit Varnox");
  EXPECT_EQ(quit->text(), "Quit Varnox\tSuper+Q");

  // Qt flips a checkable action before it reports the trigger, so the callback gets the new state:
  // remote access starts checked and reports false, launch at login starts unchecked and reports
  // true. Plain commands report false.
  remote->trigger();
  actionNamed(menu, "Launch at Login")->trigger();
  actionNamed(menu, "Disconnect Active Client")->trigger();
  quit->trigger();
  header->trigger();  // disabled: nothing
  EXPECT_EQ(acts, (std::vector<std::pair<TrayAction, bool>>{{TrayAction::remoteAccess, false},
                                                            {TrayAction::launchAtLogin, true},
                                                            {TrayAction::disconnectActiveClient, false},
                                                            {TrayAction::quit, false}}));
}

TEST_F(TrayMenuTest, OpeningTheMenuReadsTheStateAfresh) {
  TrayMenuState state{false, std::nullopt, "", "FP", std::nullopt, false};
  int reads = 0;
  TrayMenu tray(
      [&] {
        ++reads;
        return state;
      },
      [](TrayAction, bool) {});
  // Changed after the tray menu was made, so lines kept from then would still say Paused and show
  // no PIN.
  state.isListening = true;
  state.pairingPin = "123456";
  tray.menu().popup(QPoint(20, 20));
  ASSERT_TRUE(test::runQtEventsUntil([&] { return tray.menu().isVisible(); }));
  // The second read is the one that belongs to the opening.
  EXPECT_EQ(reads, 2);
  EXPECT_TRUE(actionNamed(tray.menu(), "Varnox Host · Listening"));
  EXPECT_TRUE(actionNamed(tray.menu(), "Pairing PIN: 123456"));
  tray.menu().hide();
}

TEST_F(TrayMenuTest, APrimaryClickOnTheIconOpensTheMenuAsASecondaryOneDoes) {
  TrayMenuState state{true, std::nullopt, "", "FP", std::nullopt, false};
  TrayMenu tray([&] { return state; }, [](TrayAction, bool) {});
  // Emitting the icon's signal by hand stands for the click, so no tray has to be running.
  Q_EMIT tray.icon().activated(QSystemTrayIcon::Trigger);
  ASSERT_TRUE(test::runQtEventsUntil([&] { return tray.menu().isVisible(); }));
  EXPECT_TRUE(actionNamed(tray.menu(), "Varnox Host · Listening"));
  // Hidden first, so that a visible menu after the double click could only have been opened by it.
  tray.menu().hide();
  // A double click is no second way in.
  Q_EMIT tray.icon().activated(QSystemTrayIcon::DoubleClick);
  test::drainQtEvents();
  EXPECT_FALSE(tray.menu().isVisible());
}

TEST_F(TrayMenuTest, ScreenshotsOfEachState) {
  const std::pair<const char*, TrayMenuState> states[] = {
      {"tray-paused", {false, std::nullopt, "", "D75A:9801:82B1:0AB7", std::nullopt, false}},
      {"tray-listening", {true, std::nullopt, "", "D75A:9801:82B1:0AB7", std::nullopt, true}},
      {"tray-streaming", {true, "MacBook", "2560×1440 @ 2.0x", "D75A:9801:82B1:0AB7", std::nullopt, false}},
      {"tray-pairing-pin", {true, std::nullopt, "", "D75A:9801:82B1:0AB7", "042917", false}},
  };
  for (const auto& [name, state] : states) {
    // A new menu for each state, so no line of the state before can appear in the picture.
    QMenu menu;
    fillTrayMenu(menu, trayMenuLines(state), [](TrayAction, bool) {});
    menu.popup(QPoint(0, 0));
    ASSERT_TRUE(test::runQtEventsUntil([&] { return menu.isVisible(); }));
    test::saveScreenshot(menu, name);
    menu.hide();
    QPixmap icon = ui::symbolTileIcon(trayIconSymbol(state)).pixmap(64, 64);
    test::saveScreenshot(icon, std::string(name) + "-icon");
  }
}

}  // namespace
}  // namespace varnox::app
