/*
 * Checks the session window's pill bar, its settings popover, monitor menu and stats overlay on a
 * real, active window. SetUp() connects the session and empties the log; tests then click a
 * control by object name or change the engine directly, let events settle, and compare the
 * engine's flags with what the widgets show. Sent commands are read from the log as text. Two
 * clocks are at work: the pill's collapse runs on the scheduler, which tests advance by hand,
 * while the guard against early clicks needs a real wait.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include "tests/ui/common/Screenshots.hpp"
#include "tests/ui/session/SessionViewFixture.hpp"
#include "ui/common/Theme.hpp"
#include "ui/session/LiveStatsHudPill.hpp"
#include "ui/session/PillControls.hpp"
#include "ui/session/PlainTextLabel.hpp"
#include "ui/session/SettingsPopoverWindow.hpp"
#include "ui/session/TopPillBar.hpp"

namespace varnox {
namespace {

using ui::SessionView;
using ui::session::PillIconButton;
using ui::session::PillTextButton;
using ui::session::SessionSymbol;

class TopPillBarTest : public test::SessionFixture {
 protected:
  void SetUp() override {
    view = makeView();
    view->show();
    // A failed ASSERT here makes gtest skip the test body, so no test runs on a window that did
    // not appear.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The pointer lock is taken only in the active window.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    report(ConnectionPhase::connected());
    log.take();
  }
  SessionController& engine() { return view->controller(); }
  ui::session::ExpandedPill& expanded() { return view->pill().expandedForm(); }
  template <typename Widget>
  Widget& part(const char* name) {
    // The pill's own widgets have no meta-objects: found by name, then checked.
    auto* found = dynamic_cast<Widget*>(expanded().findChild<QWidget*>(name));
    EXPECT_NE(found, nullptr) << name;
    return *found;
  }
  void click(const char* name) {
    // The button's own click() sends no mouse event, so neither the pointer nor the pill's present
    // form matters. Where the aim of a click is under test, QTest sends mouse events to the window
    // instead.
    part<QAbstractButton>(name).click();
    settle();
  }
  void stats(const SessionStats& figures) {
    host().onStatsChanged(figures);
    settle();
  }

  std::unique_ptr<SessionView> view;
};

TEST_F(TopPillBarTest, EveryControlRunsItsOperationAndShowsTheEnginesState) {
  auto& keys = part<PillTextButton>("commandKeys");
  EXPECT_EQ(keys.text(), "Super→Ctrl");
  EXPECT_EQ(keys.look().text, ui::theme::color::blue);
  click("commandKeys");
  EXPECT_FALSE(engine().smartCmdToCtrl().get());
  EXPECT_EQ(keys.text(), "Super Raw");

  auto& gaming = part<PillIconButton>("gamingLock");
  EXPECT_FALSE(gaming.isActive());
  click("gamingLock");
  EXPECT_TRUE(engine().gamingMode().get());
  EXPECT_TRUE(gaming.isActive());
  click("gamingLock");

  auto& audio = part<PillIconButton>("desktopAudio");
  EXPECT_EQ(audio.symbol(), SessionSymbol::speakerWave2Fill);
  // Active here means sound is on, the opposite of the engine's audioMuted flag.
  EXPECT_TRUE(audio.isActive());
  click("desktopAudio");
  EXPECT_TRUE(engine().audioMuted().get());
  EXPECT_EQ(audio.symbol(), SessionSymbol::speakerSlashFill);
  EXPECT_FALSE(audio.isActive());
  click("desktopAudio");
  EXPECT_EQ(audio.symbol(), SessionSymbol::speakerWave2Fill);
  EXPECT_TRUE(audio.isActive());

  auto& statsButton = part<PillIconButton>("statsHud");
  click("statsHud");
  EXPECT_TRUE(engine().showStatsHud().get());
  EXPECT_TRUE(statsButton.isActive());
  EXPECT_TRUE(view->statsOverlay().isVisible());

  files.chosen = {"/tmp/report.pdf"};
  click("sendFiles");
  EXPECT_EQ(files.shown, 1);
  pasteboard.copy(std::string("echo hi"));
  // Emptied after the copy, so a paste entry found below can come only from the button.
  log.take();
  click("paste");
  auto sent = log.take();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "paste:echo hi"), sent.end());
}

TEST_F(TopPillBarTest, FullScreenOfTheSessionsWindowOnAndOff) {
  click("fullScreen");
  EXPECT_TRUE(view->isFullScreen());
  click("fullScreen");
  EXPECT_FALSE(view->isFullScreen());
}

TEST_F(TopPillBarTest, TooltipsAsGiven) {
  const std::pair<const char*, const char*> tips[] = {
      {"commandKeys", "Remap Super shortcuts to Control on Linux/Windows"},
      {"gamingLock", "Gaming Raw Mouse Lock (Ctrl+Alt+G)"},
      {"desktopAudio", "Toggle Desktop Audio"},
      {"monitorMenu", "Switch Remote Monitor"},
      {"sendFiles", "Send File to Remote Computer"},
      {"paste", "Paste Local Clipboard"},
      {"statsHud", "Toggle Live Stats HUD (Ctrl+Alt+S)"},
      {"fullScreen", "Toggle Fullscreen (Ctrl+Super+F)"},
      {"streamSettings", "Stream Quality & Settings"},
      {"disconnect", ""},
  };
  // The empty entry requires that disconnect has no tooltip.
  for (auto [name, tip] : tips) EXPECT_EQ(part<QWidget>(name).toolTip(), tip) << name;
}

TEST_F(TopPillBarTest, StatusSectionFigures) {
  auto& roundTrip = part<ui::session::PlainTextLabel>("roundTrip");
  auto& size = part<ui::session::PlainTextLabel>("streamSize");
  auto* tier = &part<ui::session::TierChip>("tierChip");
  SessionStats figures;
  figures.transportTier = "LAN";
  stats(figures);
  // isHidden() reads the label's own state. isVisible() would also be false whenever a parent is
  // hidden, and so could not show that the figure itself was left out.
  EXPECT_TRUE(roundTrip.isHidden());
  EXPECT_TRUE(size.isHidden());
  EXPECT_EQ(tier->color(), ui::theme::color::green);

  figures.transportTier = "Relay";
  // Shown in whole milliseconds with halves rounded up: 2.5 becomes 3ms.
  figures.rttMs = 2.5;
  figures.activeWidth = 2560;
  figures.activeHeight = 1440;
  stats(figures);
  EXPECT_EQ(tier->tier(), "Relay");
  EXPECT_EQ(tier->color(), ui::theme::color::cyan);
  EXPECT_FALSE(roundTrip.isHidden());
  EXPECT_EQ(roundTrip.text(), "3ms");
  EXPECT_FALSE(size.isHidden());
  EXPECT_TRUE(size.text().startsWith("· 2560×1440 · ")) << size.text().toStdString();
  test::saveScreenshot(view->pill(), "pill-expanded");
}

TEST_F(TopPillBarTest, MonitorMenuWithTwoDisplaysOrMore) {
  auto& monitor = part<QToolButton>("monitorMenu");
  // A single display leaves nothing to switch to, so the button stays out of the pill.
  host().onDisplayList({{"phys:1", "Dell U2720Q", 3840, 2160, 1, false, true}}, "phys:1");
  settle();
  EXPECT_TRUE(monitor.isHidden());

  host().onDisplayList({{"phys:1", "Dell U2720Q", 3840, 2160, 1, false, true},
                        {"virtual", "Linux-Virtual & <b>", 1920, 1080, 1, true, false}},
                       "phys:1");
  settle();
  EXPECT_FALSE(monitor.isHidden());
  QMenu* menu = monitor.menu();
  ASSERT_NE(menu, nullptr);
  // Raises the signal Qt sends before a menu opens, so the actions can be read without a popup on
  // screen.
  QMetaObject::invokeMethod(menu, "aboutToShow");
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "Dell U2720Q");
  EXPECT_TRUE(menu->actions()[0]->isChecked());
  // An "&" is shown, not taken for a shortcut mark.
  EXPECT_EQ(menu->actions()[1]->text(), "Linux-Virtual && <b>");
  EXPECT_FALSE(menu->actions()[1]->isChecked());
  log.take();
  menu->actions()[1]->trigger();
  settle();
  EXPECT_EQ(engine().activeDisplayId().get(), "virtual");
  auto sent = log.take();
  // Compared as text, so the order of the keys counts: display_id stands before type.
  EXPECT_NE(std::find(sent.begin(), sent.end(), R"(control:{"display_id":"virtual","type":"select_display"})"),
            sent.end());
}

TEST_F(TopPillBarTest, SettingsOpenTheirPopoverAndKeepThePillExpanded) {
  click("streamSettings");
  EXPECT_TRUE(engine().showSettingsPopover().get());
  // The flag being set does not yet mean a window on screen, so events run until it is there. The
  // ASSERT keeps the calls below from going through a null pointer.
  ASSERT_TRUE(test::runQtEventsUntil(
      [&] { return view->pill().settingsPopover() != nullptr && view->pill().settingsPopover()->isVisible(); }));
  EXPECT_TRUE(part<PillIconButton>("streamSettings").isActive());
  scheduler.advance(std::chrono::milliseconds(5000));
  settle();
  // Two states that differ here: the time for the controls has run out, yet the open popover holds
  // the pill in its expanded form.
  EXPECT_FALSE(view->pillExpanded());
  EXPECT_FALSE(view->pill().showsCollapsedForm());
  test::saveScreenshot(*view->pill().settingsPopover(), "settings-popover");

  // Closed by the engine's flag, or by a click elsewhere.
  engine().showSettingsPopover().set(false);
  settle();
  EXPECT_TRUE(test::runQtEventsUntil([&] { return view->pill().settingsPopover() == nullptr; }));
  // The time ran out while the popover was open, so its end alone collapses the pill, without
  // another advance.
  EXPECT_TRUE(view->pill().showsCollapsedForm());

  engine().showSettingsPopover().set(true);
  ASSERT_TRUE(test::runQtEventsUntil(
      [&] { return view->pill().settingsPopover() != nullptr && view->pill().settingsPopover()->isVisible(); }));
  // Now the other way round: closing the window itself has to clear the engine's flag, or the flag
  // would claim an open popover.
  view->pill().settingsPopover()->close();
  settle();
  EXPECT_FALSE(engine().showSettingsPopover().get());
}

TEST_F(TopPillBarTest, CollapsedLabelNamesTheWayOutOfThePointerLock) {
  engine().setGamingMode(true);
  scheduler.advance(std::chrono::milliseconds(3000));
  settle();
  ASSERT_TRUE(view->pill().showsCollapsedForm());
  EXPECT_EQ(view->pill().collapsedForm().label(), "Studio · Ctrl+Alt+G Unlock");
  EXPECT_EQ(view->pill().collapsedForm().statusColor(), ui::theme::color::green);
  engine().setGamingMode(false);
  settle();
  EXPECT_EQ(view->pill().collapsedForm().label(), "Studio");
}

TEST_F(TopPillBarTest, AClickMeantForTheCollapsedPillOnlyRevealsTheControls) {
  scheduler.advance(std::chrono::milliseconds(3000));
  settle();
  ASSERT_TRUE(view->pill().showsCollapsedForm());
  auto& collapsed = view->pill().collapsedForm();
  // The view is the top-level widget, so its coordinates are also those of the window the mouse
  // events go to.
  const QPoint spot = collapsed.mapTo(view.get(), collapsed.rect().center());
  QWindow* window = view->windowHandle();
  auto flags = [&] {
    return std::vector<bool>{engine().gamingMode().get(), engine().audioMuted().get(), engine().smartCmdToCtrl().get(),
                             engine().showStatsHud().get(), engine().showSettingsPopover().get()};
  };
  const auto before = flags();
  // Every control of the pill counts the clicks it takes.
  int clicks = 0;
  // The flags miss controls such as full screen or paste, which leave none of the five changed;
  // the counter catches a click on any button.
  for (QAbstractButton* control : view->pill().expandedForm().findChildren<QAbstractButton*>()) {
    QObject::connect(control, &QAbstractButton::clicked, control, [&clicks] { ++clicks; });
  }
  // The pointer comes to the collapsed pill, which opens under it, and the
  // click that follows at once was aimed at the collapsed form.
  QTest::mouseMove(window, spot);
  // Sent through the window, so Qt picks the receiving widget by position, as with a real mouse.
  QTest::mousePress(window, Qt::LeftButton, {}, spot);
  QTest::mouseRelease(window, Qt::LeftButton, {}, spot);
  settle();
  EXPECT_FALSE(view->pill().showsCollapsedForm());
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(flags(), before);
  EXPECT_EQ(files.shown, 0);
  EXPECT_TRUE(closeReports.empty());

  // Once the controls have been in view a moment, a click reaches the one under the pointer.
  auto* under = qobject_cast<QAbstractButton*>(view->childAt(spot));
  ASSERT_NE(under, nullptr) << "a control lies under the collapsed pill";
  // The guard is waited out in real time, with 50 ms to spare so that the click does not land on
  // its edge.
  QTest::qWait(ui::session::ExpandedPill::clickGuardMilliseconds + 50);
  QTest::mouseClick(window, Qt::LeftButton, {}, spot);
  settle();
  EXPECT_EQ(clicks, 1) << under->objectName().toStdString();
}

TEST_F(TopPillBarTest, DisconnectStopsTheEngineBeforeTheCloseAction) {
  click("disconnect");
  settle();
  ASSERT_EQ(closeReports.size(), 1u);
  // The report holds the log as it stood when the close action ran, so finding the goodbye in it
  // proves the order, and a count of 1 that it was sent once.
  EXPECT_EQ(std::count(closeReports[0].begin(), closeReports[0].end(), "disconnect:bye"), 1);
}

TEST_F(TopPillBarTest, StatsOverlayItemsFollowTheEngine) {
  engine().toggleStatsHud();
  SessionStats figures;
  figures.transportTier = "P2P";
  figures.lossPct = 0.06;
  figures.fecRecovered = 3;
  stats(figures);
  engine().setGamingMode(true);
  settle();
  // With loss, recovery and the lock all present there are eight items, the tier first and the
  // lock last.
  const auto& items = view->statsOverlay().items();
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0].text, "P2P");
  EXPECT_EQ(items[7].text, "GAME LOCK");
  test::saveScreenshot(*view, "session-stats-all-items");
}

}  // namespace
}  // namespace varnox
