#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include "tests/ui/common/Screenshots.hpp"
#include "tests/ui/session/SessionViewFixture.hpp"
#include "tests/viewer/session/StreamFrames.hpp"
#include "tests/viewer/session/VideoSurfaces.hpp"
#include "ui/session/ConnectionCard.hpp"
#include "ui/session/HostPinUnlockOverlay.hpp"
#include "ui/session/LiveStatsHudPill.hpp"
#include "ui/session/PlainTextLabel.hpp"
#include "ui/session/SessionToast.hpp"
#include "ui/session/TopPillBar.hpp"
#include "viewer/session/DesktopCanvas.hpp"

namespace varnox {
namespace {

using ui::SessionView;

class SessionViewTest : public test::SessionFixture {
 protected:
  // A view shown as its own window, as the dashboard shows it in its place.
  std::unique_ptr<SessionView> shownView(const UserPreferences& preferences = {},
                                         const HostProfile& host = test::studioHost()) {
    auto view = makeView(preferences, host);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    settle();
    return view;
  }
  static void hover(QWidget& widget, bool inside) {
    if (inside) {
      QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), widget.mapToGlobal(QPointF(5, 5)));
      QApplication::sendEvent(&widget, &enter);
    } else {
      QEvent leave(QEvent::Leave);
      QApplication::sendEvent(&widget, &leave);
    }
  }
  // Keeps the view as the screen shows it, once its drawing has stopped
  // changing (a spinner never does: then after a few tries): the video is
  // a native window that a grab of the widgets would leave out.
  static void saveScreen(QWidget& view, const std::string& name) {
    QImage last = test::onScreen(view);
    for (int i = 0; i < 40; ++i) {
      QTest::qWait(30);
      QImage now = test::onScreen(view);
      if (now == last) break;
      last = now;
    }
    test::saveScreenshot(QPixmap::fromImage(last), name);
  }
  // Whether a click at `point` of the view would reach the desktop.
  static bool reachesDesktop(SessionView& view, QPoint point) {
    QWidget* hit = view.childAt(point);
    return hit == &view.desktop() || view.desktop().isAncestorOf(hit);
  }
};

TEST_F(SessionViewTest, StartsOnceWhenShownWithItsSizeAndStopsWhenItLeaves) {
  auto view = makeView();
  EXPECT_EQ(enginesMade(), 1u);
  // Made, but not connected until it is on screen.
  EXPECT_TRUE(log.take().empty());
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  settle();
  EXPECT_EQ(log.count("connect:Studio"), 1);
  EXPECT_EQ(view->controller().lastViewportPoints().width, 1100);
  EXPECT_EQ(view->controller().lastViewportPoints().height, 700);
  EXPECT_GE(view->controller().lastBackingScale(), 1.0);
  log.take();

  view->hide();
  settle();
  EXPECT_EQ(log.count("disconnect:bye"), 1);
  log.take();
  view.reset();
  EXPECT_EQ(log.count("disconnect:bye"), 0);
  EXPECT_EQ(enginesMade(), 1u);
}

TEST_F(SessionViewTest, ClosingTheWindowStopsTheSession) {
  QMainWindow window;
  window.resize(1100, 700);
  auto* view = new SessionView(
      test::studioHost(), "linux", {}, [] {}, viewEnvironment());
  window.setCentralWidget(view);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  settle();
  EXPECT_EQ(log.count("connect:Studio"), 1);
  // The space the window gives it, not the size it was made with.
  EXPECT_EQ(view->controller().lastViewportPoints().width, view->width());
  log.take();

  // Minimised and restored, it neither stops nor starts again.
  window.showMinimized();
  settle();
  window.showNormal();
  settle();
  EXPECT_EQ(log.count("connect:Studio"), 0);
  EXPECT_EQ(log.count("disconnect:bye"), 0);

  window.close();
  settle();
  EXPECT_EQ(log.count("disconnect:bye"), 1);
}

TEST_F(SessionViewTest, UserCloseStopsBeforeTellingTheCreatorAndAgainWhenRemoved) {
  auto view = shownView();
  report(ConnectionPhase::failed("Host unreachable"));
  log.take();
  view->connectionOverlay().backButton().click();
  settle();
  ASSERT_EQ(closeReports.size(), 1u);
  EXPECT_EQ(std::count(closeReports[0].begin(), closeReports[0].end(), "disconnect:bye"), 1);
  // The creator removes it: stopped a second time, which is harmless.
  view->hide();
  settle();
  EXPECT_EQ(log.count("disconnect:bye"), 1);
}

TEST_F(SessionViewTest, LayersFollowThePhase) {
  UserPreferences withStats;
  withStats.showStatsHud = true;
  auto view = shownView(withStats);
  struct Case {
    ConnectionPhase phase;
    bool card;
    bool stats;
  };
  const Case cases[] = {
      {ConnectionPhase::connecting("Connecting to Studio…"), true, false},
      {ConnectionPhase::connected(), false, true},
      {ConnectionPhase::reconnecting("Reconnecting…"), true, false},
      {ConnectionPhase::failed("Timed out"), true, false},
      {ConnectionPhase::disconnected(), true, false},
  };
  for (const Case& c : cases) {
    report(c.phase);
    EXPECT_EQ(view->connectionOverlay().isVisible(), c.card) << c.phase.message();
    EXPECT_EQ(view->statsOverlay().isVisible(), c.stats) << c.phase.message();
    EXPECT_TRUE(view->pill().isVisible());
  }
}

TEST_F(SessionViewTest, ConnectionCardShowsTheFailureWithRetryAndBack) {
  auto view = shownView();
  report(ConnectionPhase::connecting("Connecting to Studio…"));
  EXPECT_FALSE(view->connectionOverlay().showsFailure());
  EXPECT_EQ(view->connectionOverlay().progressText().text(), "Connecting to Studio…");
  saveScreen(*view, "session-connecting");

  report(ConnectionPhase::failed("<b>Host</b> refused: handshake timed out"));
  EXPECT_TRUE(view->connectionOverlay().showsFailure());
  EXPECT_EQ(view->connectionOverlay().title().text(), "Could Not Connect to Studio");
  EXPECT_EQ(view->connectionOverlay().message().text(), "<b>Host</b> refused: handshake timed out");
  saveScreen(*view, "session-failed");
  log.take();
  view->connectionOverlay().retryButton().click();
  settle();
  // Same engine, asked to reconnect; the card stays until the phase changes.
  EXPECT_EQ(log.count("reconnect"), 1);
  EXPECT_EQ(enginesMade(), 1u);
  EXPECT_TRUE(view->connectionOverlay().isVisible());
  EXPECT_TRUE(view->connectionOverlay().showsFailure());

  report(ConnectionPhase::disconnected());
  EXPECT_FALSE(view->connectionOverlay().showsFailure());
  EXPECT_EQ(view->connectionOverlay().progressText().text(), "Disconnected");

  report(ConnectionPhase::reconnecting("Reconnecting (attempt 2)…"));
  EXPECT_EQ(view->connectionOverlay().progressText().text(), "Reconnecting (attempt 2)…");
  test::saveScreenshot(*view, "session-reconnecting");
}

TEST_F(SessionViewTest, PillCollapsesThreeSecondsAfterTheLastRevealUnlessHovered) {
  auto view = shownView();
  EXPECT_TRUE(view->pillExpanded());
  report(ConnectionPhase::connected());
  scheduler.advance(std::chrono::milliseconds(2999));
  EXPECT_TRUE(view->pillExpanded());
  scheduler.advance(std::chrono::milliseconds(1));
  settle();
  EXPECT_FALSE(view->pillExpanded());
  EXPECT_TRUE(view->pill().showsCollapsedForm());

  // A click on the collapsed pill reveals it for three more seconds.
  QTest::mouseClick(&view->pill().collapsedForm(), Qt::LeftButton);
  settle();
  EXPECT_TRUE(view->pillExpanded());
  EXPECT_FALSE(view->pill().showsCollapsedForm());

  // Hovering holds it open however long; leaving starts a new countdown.
  scheduler.advance(std::chrono::milliseconds(2000));
  hover(view->pill(), true);
  scheduler.advance(std::chrono::milliseconds(10000));
  EXPECT_TRUE(view->pillExpanded());
  hover(view->pill(), false);
  scheduler.advance(std::chrono::milliseconds(2999));
  EXPECT_TRUE(view->pillExpanded());
  scheduler.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(view->pillExpanded());

  // Leaving the screen cancels a pending collapse.
  view->revealPillTemporarily(true);
  EXPECT_EQ(scheduler.pendingCount() > 0, true);
  view->hide();
  settle();
  scheduler.advance(std::chrono::milliseconds(3000));
  EXPECT_TRUE(view->pillExpanded());
}

TEST_F(SessionViewTest, PillStaysExpandedWhileNotConnected) {
  auto view = shownView();
  report(ConnectionPhase::connecting("Connecting…"));
  scheduler.advance(std::chrono::milliseconds(3000));
  settle();
  EXPECT_FALSE(view->pillExpanded());
  EXPECT_FALSE(view->pill().showsCollapsedForm());
  report(ConnectionPhase::connected());
  EXPECT_TRUE(view->pill().showsCollapsedForm());
  report(ConnectionPhase::reconnecting("Reconnecting…"));
  EXPECT_FALSE(view->pill().showsCollapsedForm());
}

TEST_F(SessionViewTest, PinPromptOnlyWhileConnectedAndLocked) {
  auto view = shownView();
  report(ConnectionPhase::connected());
  host().onHostLockRequired(std::nullopt);
  settle();
  ASSERT_NE(view->pinOverlay(), nullptr);
  EXPECT_TRUE(view->pinOverlay()->isVisible());
  // It covers everything, the pill included, and keeps the keys from the desktop.
  QWidget* overPill = view->childAt(view->pill().geometry().center());
  EXPECT_TRUE(overPill == view->pinOverlay() || view->pinOverlay()->isAncestorOf(overPill));
  EXPECT_FALSE(reachesDesktop(*view, QPoint(20, view->height() - 20)));
  EXPECT_FALSE(view->desktop().hasFocus());

  report(ConnectionPhase::reconnecting("Reconnecting…"));
  EXPECT_EQ(view->pinOverlay(), nullptr);
  EXPECT_TRUE(view->connectionOverlay().isVisible());
  report(ConnectionPhase::connected());
  ASSERT_NE(view->pinOverlay(), nullptr);
  // A later prompt starts empty.
  EXPECT_EQ(view->pinOverlay()->pinField().text(), "");

  view->pinOverlay()->pinField().setText(" 2468 ");
  settle();
  log.take();
  view->pinOverlay()->unlockButton().click();
  settle();
  auto sent = log.take();
  EXPECT_NE(std::find(sent.begin(), sent.end(), R"(control:{"pin":" 2468 ","type":"unlock_host"})"), sent.end());
  EXPECT_TRUE(view->pinOverlay()->showsSpinner());

  host().onHostLockRequired(std::string("Incorrect PIN"));
  settle();
  EXPECT_EQ(view->pinOverlay()->shownError(), "Incorrect PIN");
  EXPECT_FALSE(view->pinOverlay()->showsSpinner());
  saveScreen(*view, "session-locked-with-error");

  host().onHostUnlocked();
  settle();
  EXPECT_EQ(view->pinOverlay(), nullptr);
}

TEST_F(SessionViewTest, PinCancelEndsTheSession) {
  auto view = shownView();
  report(ConnectionPhase::connected());
  host().onHostLockRequired(std::nullopt);
  settle();
  ASSERT_NE(view->pinOverlay(), nullptr);
  log.take();
  view->pinOverlay()->cancelButton().click();
  settle();
  ASSERT_EQ(closeReports.size(), 1u);
  EXPECT_EQ(std::count(closeReports[0].begin(), closeReports[0].end(), "disconnect:bye"), 1);
}

TEST_F(SessionViewTest, StatsLineAndToastLetClicksThroughToTheDesktop) {
  UserPreferences withStats;
  withStats.showStatsHud = true;
  auto view = shownView(withStats);
  report(ConnectionPhase::connected());
  view->controller().showToast("Refreshed Video Frame");
  settle();
  ASSERT_TRUE(view->statsOverlay().isVisible());
  ASSERT_EQ(view->toast().message(), QString("Refreshed Video Frame"));
  EXPECT_TRUE(reachesDesktop(*view, view->statsOverlay().geometry().center()));
  // Where the toast rests once it has slid in, 22 points above the foot.
  EXPECT_TRUE(reachesDesktop(*view, QPoint(view->width() / 2, view->height() - 30)));
  EXPECT_FALSE(reachesDesktop(*view, view->pill().geometry().center()));
  // Too narrow for both side by side: the line is below the pill; in a wide
  // view it keeps its corner.
  EXPECT_FALSE(view->statsOverlay().geometry().intersects(view->pill().geometry()));
  saveScreen(*view, "session-connected-with-stats");
  view->resize(1600, 700);
  settle();
  EXPECT_EQ(view->statsOverlay().geometry().topLeft(), QPoint(14, 12));
  EXPECT_FALSE(view->statsOverlay().geometry().intersects(view->pill().geometry()));
  view->resize(1100, 700);
  settle();

  scheduler.advance(SessionController::toastDuration);
  settle();
  EXPECT_EQ(view->toast().message(), std::nullopt);

  view->controller().toggleStatsHud();
  settle();
  EXPECT_FALSE(view->statsOverlay().isVisible());
  test::saveScreenshot(*view, "session-connected");
}

TEST_F(SessionViewTest, OutsideTextIsShownPlainAndKeptInsideTheView) {
  HostProfile host = test::studioHost();
  host.name = "<i>Studio</i> \u05e9\u05dc\u05d5\u05dd " + std::string(400, 'M');
  auto view = shownView({}, host);
  report(ConnectionPhase::failed(std::string(3000, 'x') + " <a href='x'>details</a>"));
  EXPECT_TRUE(view->rect().contains(view->pill().geometry()));
  EXPECT_TRUE(view->rect().contains(view->connectionOverlay().geometry()));
  EXPECT_EQ(view->connectionOverlay().title().text().toStdString(), "Could Not Connect to " + host.name);
  test::saveScreenshot(*view, "session-failed-outside-text");
  report(ConnectionPhase::connected());
  scheduler.advance(std::chrono::milliseconds(3000));
  settle();
  ASSERT_TRUE(view->pill().showsCollapsedForm());
  EXPECT_EQ(view->pill().collapsedForm().label().toStdString(), host.name);
  EXPECT_TRUE(view->rect().contains(view->pill().geometry()));
}

TEST_F(SessionViewTest, ShowsTheHostsPictureUnderItsOverlays) {
  UserPreferences withStats;
  withStats.showStatsHud = true;
  auto view = shownView(withStats);
  report(ConnectionPhase::connected());
  // One key frame of the view's size: a queue of several at once is what a
  // late decoder drops.
  test::TestStreamOptions size;
  size.width = view->width();
  size.height = view->height();
  auto frames = test::reassembledStream(test::makeTestStream(size, 1), VideoCodec::h264420);
  // The pill and the statistics line sit over the picture, the rest of it is
  // the host's: a moving gradient that is nowhere black, and nowhere white
  // (no channel above 218); under the overlays' material it is darker still.
  const QPoint middle(view->width() / 2, view->height() / 2);
  auto pictureShown = [&](const QImage& screen) {
    QColor colour = screen.pixelColor(middle);
    return colour.red() + colour.green() + colour.blue() > 60;
  };
  EXPECT_FALSE(pictureShown(test::onScreen(*view)));
  for (auto& frame : frames) host().onVideoFrame(std::move(frame));
  // The white text of the pill and of the statistics line, over the picture.
  auto whiteIn = [](const QImage& screen, const QRect& area) {
    int white = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) {
        QRgb pixel = screen.pixel(x, y);
        white += qRed(pixel) > 225 && qGreen(pixel) > 225 && qBlue(pixel) > 225;
      }
    return white;
  };
  auto overlaid = [&](const QImage& screen) {
    return pictureShown(screen) && whiteIn(screen, view->pill().geometry()) > 20 &&
           whiteIn(screen, view->statsOverlay().geometry()) > 20;
  };
  QImage screen = test::screenWhen(*view, overlaid);
  EXPECT_TRUE(pictureShown(screen));
  EXPECT_GT(whiteIn(screen, view->pill().geometry()), 20);
  EXPECT_GT(whiteIn(screen, view->statsOverlay().geometry()), 20);
  saveScreen(*view, "session-picture");

  // A toast appears over the picture, and goes.
  view->controller().showToast("Refreshed Video Frame");
  settle();
  auto toasted = [&](const QImage& shown) { return whiteIn(shown, view->toast().geometry()) > 20; };
  EXPECT_TRUE(toasted(test::screenWhen(*view, toasted)));
  saveScreen(*view, "session-picture-with-toast");
  scheduler.advance(SessionController::toastDuration);
  settle();
  const QRect toastPlace = view->toast().geometry();
  auto untoasted = [&](const QImage& shown) { return whiteIn(shown, toastPlace) == 0; };
  EXPECT_TRUE(untoasted(test::screenWhen(*view, untoasted)));
}

TEST_F(SessionViewTest, TakesTheWholeWindowWhileOnScreenAndGivesTheNoticeAtItsFootBack) {
  QMainWindow window;
  window.resize(1100, 700);
  auto* notice = new QLabel("This desktop shows no tray icons.");
  window.statusBar()->addWidget(notice, 1);
  auto* view = new SessionView(
      test::studioHost(), "linux", {}, [] {}, viewEnvironment());
  window.setCentralWidget(view);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  settle();
  EXPECT_FALSE(window.statusBar()->isVisible());
  EXPECT_EQ(view->height(), window.height());
  // Started with the whole window, not with what the notice would leave.
  EXPECT_EQ(view->controller().lastViewportPoints().height, window.height());
  view->hide();
  settle();
  EXPECT_TRUE(window.statusBar()->isVisible());
  EXPECT_TRUE(notice->isVisible());
}

}  // namespace
}  // namespace varnox
