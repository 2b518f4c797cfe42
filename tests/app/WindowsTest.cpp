/*
 * Checks the two plain windows with labels in place of real content: the main window's title,
 * default size, notice and deletion on close, and the settings window's fixed size, centring and
 * reload callback. Qt events are run between an action and its check wherever the effect arrives
 * through the event loop.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>

#include "app/MainWindow.hpp"
#include "app/SettingsWindow.hpp"
#include "tests/platform/ui-bridge/QtTestLoop.hpp"
#include "tests/ui/common/QtTestApplication.hpp"
#include "tests/ui/common/Screenshots.hpp"

namespace varnox::app {
namespace {

class WindowsTest : public ::testing::Test {
 protected:
  WindowsTest() { test::qtTestApplication(); }
};

TEST_F(WindowsTest, TheMainWindowIsVarnoxAtItsDefaultSizeAndGoesWhenClosed) {
  // A QPointer turns null when its object is deleted, which is how the end of the test sees that
  // close() destroyed the window.
  QPointer<MainWindow> window = new MainWindow(new QLabel("content"));
  window->show();
  ASSERT_TRUE(test::runQtEventsUntil([&] { return window->isVisible(); }));
  EXPECT_EQ(window->windowTitle(), "Varnox");
  EXPECT_EQ(window->size(), QSize(MainWindow::defaultWidth, MainWindow::defaultHeight));
  test::saveScreenshot(*window, "main-window");

  window->showNotice("This desktop shows no tray icons.");
  test::drainQtEvents();
  EXPECT_EQ(window->findChild<QLabel*>("notice")->text(), "This desktop shows no tray icons.");
  test::saveScreenshot(*window, "main-window-no-tray");

  window->close();
  ASSERT_TRUE(test::runQtEventsUntil([&] { return window.isNull(); }));
}

TEST_F(WindowsTest, TheSettingsWindowIsFixedCentredAndReloadsEachTimeItIsShown) {
  int loads = 0;
  SettingsWindow window([&] { ++loads; }, new QLabel("form"));
  EXPECT_EQ(loads, 0);
  window.show();
  ASSERT_TRUE(test::runQtEventsUntil([&] { return window.isVisible(); }));
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(window.minimumSize(), QSize(480, 480));
  EXPECT_EQ(window.maximumSize(), QSize(480, 480));
  QRect area = window.screen()->availableGeometry();
  // Two pixels of slack allow for rounding when an odd and an even length are halved.
  EXPECT_LE((window.geometry().center() - area.center()).manhattanLength(), 2);
  test::saveScreenshot(window, "settings-window");
  window.hide();
  window.show();
  // Creating the window loads nothing; each show() loads once, so hiding and showing it again
  // makes two.
  EXPECT_EQ(loads, 2);
}

}  // namespace
}  // namespace varnox::app
