/*
 * Shows a real DesktopCanvas window under X and checks what its session controller sends to a fake
 * client for keys, pointer, wheel, focus changes and drops. Input comes in two ways: Qt events
 * sent straight to the widget, which are handled before the call returns, and real X input from a
 * second connection, which arrives later and has to be waited for. Reading the sent inputs also
 * empties the list, so each check covers only what happened since the one before. The last test
 * reads pixels from the screen to see that widgets show over the video on both video paths.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QTest>
#include <QUrl>

#include "platform/ui-bridge/QtMainExecutor.hpp"
#include "tests/viewer/session/ControllerFixture.hpp"
#include "tests/viewer/session/GuiTestApplication.hpp"
#include "tests/viewer/session/TestPictures.hpp"
#include "tests/viewer/session/VideoSurfaces.hpp"
#include "tests/viewer/session/XPeer.hpp"
#include "viewer/session/DesktopCanvas.hpp"

namespace varnox {
namespace {

using test::fast;
using test::reliable;
using Sent = std::vector<test::SentInput>;

// The application exists before the executor that needs it.
struct ApplicationFirst {
  ApplicationFirst() { test::guiTestApplication(); }
};
// Bases are built in the order listed and before members, so the application exists by the time qt
// is constructed. Listing ApplicationFirst second would still work for qt, but making it a later
// member would not.
struct GuiMain : ApplicationFirst, platform::MainExecutor {
  void post(std::function<void()> work) override { qt.post(std::move(work)); }
  bool isCurrent() const override { return qt.isCurrent(); }
  platform::QtMainExecutor qt;
};

// Milliseconds. A wait ends as soon as its condition holds, so only a failing test takes this
// long.
constexpr int patience = 60000;

// X keycodes of the keys the tests press.
constexpr quint32 keyA = 38;
// An X keycode is the evdev code plus 8, which links these values to the codes expected below: A
// is 38 - 8 = 30, G is 42 - 8 = 34 and left Super is 133 - 8 = 125.
constexpr quint32 keyG = 42;
constexpr quint32 keyS = 39;
constexpr quint32 keyQ = 24;
constexpr quint32 keyW = 25;
constexpr quint32 keyF = 41;
constexpr quint32 keyTab = 23;
constexpr quint32 keyComma = 59;
constexpr quint32 keyF11 = 95;
constexpr quint32 leftShift = 50;
constexpr quint32 rightShift = 62;
constexpr quint32 leftSuper = 133;
constexpr quint32 power = 124;

// Runs the controller on Qt's event loop, so work it posts to its executor is done when a test
// processes events or waits with QTest.
class DesktopCanvasTest : public test::ControllerFixture<GuiMain> {
 protected:
  // A shown canvas in a window of its own that has the keyboard focus.
  std::unique_ptr<DesktopCanvas> shownCanvas(const std::shared_ptr<SessionController>& controller, int width = 1600,
                                             int height = 1000) {
    auto canvas = std::make_unique<DesktopCanvas>(controller);
    canvas->move(0, 0);
    canvas->resize(width, height);
    canvas->show();
    // The window has to be on screen before it can be made active, and it must be active for real
    // keys to reach it and for the pointer lock to be taken. Showing it causes notifications of
    // its own, which settle() then clears.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(canvas.get(), patience));
    activate(*canvas);
    settle();
    return canvas;
  }
  static void activate(QWidget& window) {
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window, patience));
  }
  // Lets the queued notifications run, then forgets what was sent so far.
  void settle() {
    // The order matters: work still queued could send inputs after the list was emptied, and they
    // would then count towards the next check.
    QCoreApplication::processEvents();
    client().takeInputs();
    log.take();
  }
  Sent sent() {
    QCoreApplication::processEvents();
    return client().takeInputs();
  }
  // Waits until the host has been sent `count` input events.
  Sent sentWhen(std::size_t count) {
    // Each poll empties the client's list, so the events are gathered here across polls. More than
    // `count` may come back if several arrive together, and an exact comparison by the caller then
    // fails on the extras.
    Sent all;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          for (test::SentInput& one : client().takeInputs()) all.push_back(std::move(one));
          return all.size() >= count;
        },
        patience))
        << all.size() << " of " << count;
    return all;
  }

  static void key(QWidget& target, QEvent::Type type, int qtKey, Qt::KeyboardModifiers modifiers, quint32 keycode,
                  bool autoRepeat = false) {
    // The keycode goes in as the native scan code, which is what tells the left and right variants
    // of a key apart. sendEvent delivers to the widget directly, whether or not it has the focus.
    QKeyEvent event(type, qtKey, modifiers, keycode, 0, 0, QString(), autoRepeat);
    QApplication::sendEvent(&target, &event);
  }
  static void tap(QWidget& target, int qtKey, Qt::KeyboardModifiers modifiers, quint32 keycode) {
    key(target, QEvent::KeyPress, qtKey, modifiers, keycode);
    key(target, QEvent::KeyRelease, qtKey, modifiers, keycode);
  }
  // Whether the canvas keeps the shortcut from the application's own.
  static bool takesShortcut(QWidget& target, int qtKey, Qt::KeyboardModifiers modifiers, quint32 keycode) {
    QKeyEvent event(QEvent::ShortcutOverride, qtKey, modifiers, keycode, 0, 0);
    // Qt events start out accepted. Clearing that first means that only the canvas can have set it
    // again.
    event.ignore();
    QApplication::sendEvent(&target, &event);
    return event.isAccepted();
  }
  static void mouse(QWidget& target, QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::NoButton) {
    // Qt reports the buttons still held after the event: the button itself on a press, none once
    // it has been released.
    Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, target.mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(&target, &event);
  }
  static void wheel(QWidget& target, QPoint pixels, QPoint angle) {
    QWheelEvent event(QPointF(100, 100), target.mapToGlobal(QPointF(100, 100)), pixels, angle, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&target, &event);
  }

  static test::SentInput keyCode(std::uint16_t code, bool pressed) {
    return reliable(RemoteInput::keyCode(code, pressed));
  }
  static test::SentInput releaseAll() { return reliable(RemoteInput::releaseAll()); }
};

TEST_F(DesktopCanvasTest, KeysGoAsTheEvdevCodesOfTheKeysPressedLeftAndRightApart) {
  // With a macOS host Super goes out as itself, code 125. The next test shows that a Linux host
  // gets Ctrl, code 29, while smart mode is on.
  auto controller = make({}, "macos");
  auto canvas = shownCanvas(controller);
  key(*canvas, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, keyA);
  // Qt's auto-repeat: a release and a press for every repeat; the host gets the presses.
  key(*canvas, QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, keyA, true);
  key(*canvas, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, keyA, true);
  key(*canvas, QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, keyA);
  // Both taps use the same Qt key. Only the keycodes differ, and they come out as 50 - 8 = 42 and
  // 62 - 8 = 54.
  tap(*canvas, Qt::Key_Shift, Qt::NoModifier, leftShift);
  tap(*canvas, Qt::Key_Shift, Qt::NoModifier, rightShift);
  tap(*canvas, Qt::Key_Super_L, Qt::NoModifier, leftSuper);
  // Keys that never go to a host, and events without a key.
  tap(*canvas, Qt::Key_PowerOff, Qt::NoModifier, power);
  tap(*canvas, Qt::Key_B, Qt::NoModifier, 0);
  // Tab stays in the desktop.
  tap(*canvas, Qt::Key_Tab, Qt::NoModifier, keyTab);
  // Tab would normally move the focus to another widget. It has to reach the host as code 15 and
  // leave the focus here.
  EXPECT_TRUE(canvas->hasFocus());
  EXPECT_EQ(sent(), (Sent{keyCode(30, true), keyCode(30, true), keyCode(30, false), keyCode(42, true),
                          keyCode(42, false), keyCode(54, true), keyCode(54, false), keyCode(125, true),
                          keyCode(125, false), keyCode(15, true), keyCode(15, false)}));
}

TEST_F(DesktopCanvasTest, InSmartModeSuperGoesAsCtrlAndAKeyIsReleasedAsItWasPressed) {
  auto controller = make({}, "linux");
  auto canvas = shownCanvas(controller);
  key(*canvas, QEvent::KeyPress, Qt::Key_Super_L, Qt::NoModifier, leftSuper);
  // The mapping changes while the key is down. The release must still go out as 29, the code of
  // the press, or the host would be left holding Ctrl. The tap after it uses the new mapping and
  // sends 125.
  controller->toggleSmartCmdToCtrl();
  key(*canvas, QEvent::KeyRelease, Qt::Key_Super_L, Qt::MetaModifier, leftSuper);
  tap(*canvas, Qt::Key_Super_L, Qt::NoModifier, leftSuper);
  EXPECT_EQ(sent(), (Sent{keyCode(29, true), keyCode(29, false), keyCode(125, true), keyCode(125, false)}));
}

TEST_F(DesktopCanvasTest, TheViewerKeepsItsHotkeysAndTheApplicationItsShortcutsEverythingElseGoesToTheHost) {
  auto controller = make({}, "macos");
  auto canvas = shownCanvas(controller);
  Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
  key(*canvas, QEvent::KeyPress, Qt::Key_S, ctrlAlt, keyS);
  EXPECT_TRUE(controller->showStatsHud().get());
  // Held down, the hotkey does not flip the overlay back.
  key(*canvas, QEvent::KeyPress, Qt::Key_S, ctrlAlt, keyS, true);
  EXPECT_TRUE(controller->showStatsHud().get());
  key(*canvas, QEvent::KeyRelease, Qt::Key_S, ctrlAlt, keyS);
  // The extra Shift means this is not the gaming-mode hotkey, so G goes to the host as 34 and the
  // mode stays off.
  key(*canvas, QEvent::KeyPress, Qt::Key_G, ctrlAlt | Qt::ShiftModifier, keyG);
  // The press of the hotkey sent only releaseAll, and its repeat sent nothing. The release of S is
  // still passed on as 31, which does no harm after releaseAll.
  EXPECT_EQ(sent(), (Sent{releaseAll(), keyCode(31, false), keyCode(34, true)}));
  EXPECT_FALSE(controller->gamingMode().get());

  struct Case {
    int qtKey;
    Qt::KeyboardModifiers modifiers;
    quint32 keycode;
    bool host;
  };
  for (const Case& c :
       {Case{Qt::Key_Q, Qt::MetaModifier, keyQ, false}, Case{Qt::Key_Comma, Qt::MetaModifier, keyComma, false},
        Case{Qt::Key_F, Qt::MetaModifier | Qt::ControlModifier, keyF, false},
        Case{Qt::Key_F11, Qt::NoModifier, keyF11, false}, Case{Qt::Key_W, Qt::MetaModifier, keyW, true},
        Case{Qt::Key_F, Qt::MetaModifier, keyF, true},
        Case{Qt::Key_Q, Qt::MetaModifier | Qt::ShiftModifier, keyQ, true},
        Case{Qt::Key_Q, Qt::ControlModifier, keyQ, true}}) {
    // Accepting a ShortcutOverride tells Qt to deliver the key as an ordinary press instead of
    // running the application's shortcut. The modifiers must match exactly: Super+Q stays local,
    // while Super+Shift+Q and Ctrl+Q go to the host. The override itself sends no key.
    EXPECT_EQ(takesShortcut(*canvas, c.qtKey, c.modifiers, c.keycode), c.host) << c.qtKey;
    // What stays local lets the host go of the keys first.
    EXPECT_EQ(sent(), c.host ? Sent{} : Sent{releaseAll()}) << c.qtKey;
  }
}

TEST_F(DesktopCanvasTest, PointerPositionsAreFractionsOfThePictureAsItIsLetterboxedAlsoAfterAResize) {
  auto controller = make();
  auto canvas = shownCanvas(controller, 1600, 1000);
  // No picture has been submitted yet, so the whole canvas counts: 400 / 1600 and 250 / 1000.
  mouse(*canvas, QEvent::MouseMove, {400, 250});
  EXPECT_EQ(sent(), Sent{fast(RemoteInput::pointerAbs(0.25f, 0.25f))});

  // In 1600 × 1000 this picture is scaled to 1600 × 900, which leaves bars of 50 at the top and
  // bottom. So y = 500 gives (500 - 50) / 900 = 0.5, while 30 and 1000 lie in the bars and are
  // held to 0 and 1.
  controller->rendererBox().submit(test::solid(1920, 1080, {0, 0, 1}));
  mouse(*canvas, QEvent::MouseMove, {400, 30});
  mouse(*canvas, QEvent::MouseMove, {400, 500});
  mouse(*canvas, QEvent::MouseMove, {1600, 1000});
  mouse(*canvas, QEvent::MouseMove, {0, 50});
  EXPECT_EQ(sent(), (Sent{fast(RemoteInput::pointerAbs(0.25f, 0)), fast(RemoteInput::pointerAbs(0.25f, 0.5f)),
                          fast(RemoteInput::pointerAbs(1, 1)), fast(RemoteInput::pointerAbs(0, 0))}));

  mouse(*canvas, QEvent::MouseButtonPress, {800, 950}, Qt::LeftButton);
  mouse(*canvas, QEvent::MouseButtonRelease, {800, 950}, Qt::LeftButton);
  // A click sends its position first, on the reliable path like the button itself, so the host has
  // the pointer in the right place when the button changes. Plain moves take the fast path.
  EXPECT_EQ(sent(), (Sent{reliable(RemoteInput::pointerAbs(0.5f, 1)),
                          reliable(RemoteInput::pointerButton(MouseButton::left, true)),
                          reliable(RemoteInput::pointerAbs(0.5f, 1)),
                          reliable(RemoteInput::pointerButton(MouseButton::left, false))}));

  struct Case {
    Qt::MouseButton button;
    MouseButton remote;
  };
  // A button with no counterpart on the host, such as ExtraButton3, is sent as the middle one.
  for (const Case& c : {Case{Qt::RightButton, MouseButton::right}, Case{Qt::MiddleButton, MouseButton::middle},
                        Case{Qt::BackButton, MouseButton::back}, Case{Qt::ForwardButton, MouseButton::forward},
                        Case{Qt::ExtraButton3, MouseButton::middle}}) {
    mouse(*canvas, QEvent::MouseButtonPress, {800, 500}, c.button);
    EXPECT_EQ(sent(), (Sent{reliable(RemoteInput::pointerAbs(0.5f, 0.5f)),
                            reliable(RemoteInput::pointerButton(c.remote, true))}));
  }

  canvas->resize(1600, 900);
  ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->height() == 900; }, patience));
  // At 1600 × 900 the picture fills the canvas and the bars are gone, so y = 30 is now 30 / 900
  // instead of 0.
  mouse(*canvas, QEvent::MouseMove, {800, 30});
  EXPECT_EQ(sent(), Sent{fast(RemoteInput::pointerAbs(0.5f, 30.0f / 900))});
  EXPECT_TRUE(QTest::qWaitFor([&] { return controller->lastViewportPoints() == ViewportSize{1600, 900}; }, patience));
}

TEST_F(DesktopCanvasTest, WheelNotchesAndPreciseDeltasAreScaledBySpeedAndTinyOnesDropped) {
  auto controller = make();
  auto canvas = shownCanvas(controller);
  wheel(*canvas, {}, {0, 120});
  wheel(*canvas, {}, {-240, 0});
  // When both deltas are present the pixel one decides: -5 gives -16, while the angle of -60 would
  // have given half a notch, -21.
  wheel(*canvas, {0, -5}, {0, -60});
  UserPreferences slow;
  slow.scrollSpeed = 0.5;
  controller->preferences().set(slow);
  // At speed 0.5 the notch that gave 42 above gives 21.
  wheel(*canvas, {}, {0, 120});
  slow.scrollSpeed = 0.001;
  controller->preferences().set(slow);
  // At this speed the movement comes to nothing, and no event is sent rather than a scroll by
  // zero. The empty wheel event after it is dropped as well.
  wheel(*canvas, {0, 2}, {0, 24});
  wheel(*canvas, {}, {});
  EXPECT_EQ(sent(), (Sent{fast(RemoteInput::scrollHiRes(0, 42)), fast(RemoteInput::scrollHiRes(-84, 0)),
                          fast(RemoteInput::scrollHiRes(0, -16)), fast(RemoteInput::scrollHiRes(0, 21))}));
}

TEST_F(DesktopCanvasTest, LosingTheFocusReleasesEverythingOnTheHost) {
  auto controller = make();
  auto canvas = shownCanvas(controller);
  key(*canvas, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, keyA);
  mouse(*canvas, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
  // Discards the key and button presses, which are left held on purpose.
  sent();
  QWidget other;
  other.resize(300, 200);
  other.show();
  activate(other);
  EXPECT_EQ(sentWhen(1), Sent{releaseAll()});
  // One releaseAll is enough for the whole focus change; a second one would show here.
  EXPECT_EQ(sent(), Sent{});

  activate(*canvas);
  canvas->setFocus();
  settle();
  // A popup (a menu of the session's controls) takes the keyboard too.
  QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
  QApplication::sendEvent(canvas.get(), &popup);
  EXPECT_EQ(sent(), Sent{releaseAll()});
}

TEST_F(DesktopCanvasTest, ARealKeyboardReachesTheHostAsEvdevCodes) {
  auto controller = make({}, "macos");
  auto canvas = shownCanvas(controller);
  test::XPeer user(test::guiTestDisplay());
  for (quint32 keycode : {keyA, rightShift, leftShift}) {
    user.key(keycode, true);
    user.key(keycode, false);
  }
  // Three keys, pressed and released, make six events. They pass through the X server and Qt's
  // event loop, so they are waited for and not read at once.
  EXPECT_EQ(sentWhen(6), (Sent{keyCode(30, true), keyCode(30, false), keyCode(54, true), keyCode(54, false),
                               keyCode(42, true), keyCode(42, false)}));
}

TEST_F(DesktopCanvasTest, ThePointerLockGrabsKeyboardAndPointerHidesTheCursorOnceAndSendsRelativeMotion) {
  auto controller = make();
  auto canvas = shownCanvas(controller, 800, 600);
  test::XPeer user(test::guiTestDisplay());
  QPoint centre = canvas->mapToGlobal(QPoint(400, 300));
  // Starts away from the centre, so that finding the pointer there later proves that the canvas
  // moved it.
  user.movePointer(centre + QPoint(-150, 120));
  QCoreApplication::processEvents();
  controller->toggleGamingMode();
  ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->isPointerLocked(); }, patience));
  // The X server lets one client at a time hold a grab, so the refusal given to this second
  // connection shows that the canvas has it.
  EXPECT_FALSE(user.canGrabPointer());
  EXPECT_FALSE(user.canGrabKeyboard());
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
  // Asks for the lock a second time while it is held. Override cursors form a stack in Qt, so
  // hiding the cursor again would leave one behind after the unlock; the null check further down
  // would catch that.
  canvas->syncGamingPointerLock(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return user.pointer() == centre; }, patience));
  settle();

  // Each move from where the pointer is; the canvas brings it back to the
  // centre in between, and those warps are not the user's motion.
  for (QPoint step : {QPoint(7, 3), QPoint(-20, 11), QPoint(1, 0)}) {
    user.movePointer(centre + step);
    EXPECT_EQ(sentWhen(1),
              Sent{fast(RemoteInput::pointerRawRel(static_cast<float>(step.x()), static_cast<float>(step.y())))});
    // The next step is measured from the centre, so the pointer has to be back there first.
    // Otherwise its motion would include what was left of the last step.
    ASSERT_TRUE(QTest::qWaitFor([&] { return user.pointer() == centre; }, patience));
  }
  QCoreApplication::processEvents();
  // Buttons carry no position while locked.
  user.button(1, true);
  user.button(1, false);
  // The exact comparison also fails if a pointerAbs goes out with either button event.
  EXPECT_EQ(sentWhen(2), (Sent{reliable(RemoteInput::pointerButton(MouseButton::left, true)),
                               reliable(RemoteInput::pointerButton(MouseButton::left, false))}));

  controller->toggleGamingMode();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas->isPointerLocked(); }, patience));
  // Taking a grab waits for the server's answer, letting it go does not: the
  // ungrab requests reach the server when Qt next flushes its connection.
  EXPECT_TRUE(QTest::qWaitFor([&] { return user.canGrabPointer() && user.canGrabKeyboard(); }, patience));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // Positions are absolute again after the unlock: 200 / 800 and 150 / 600 are both 0.25.
  user.movePointer(canvas->mapToGlobal(QPoint(200, 150)));
  EXPECT_EQ(sentWhen(1), Sent{fast(RemoteInput::pointerAbs(0.25f, 0.25f))});
}

TEST_F(DesktopCanvasTest, ALockThatCannotBeTakenTurnsGamingModeOffAgain) {
  auto controller = make();
  auto canvas = shownCanvas(controller);
  QWidget other;
  other.resize(300, 200);
  other.show();
  // With another window active the canvas cannot take the lock. The controller has already
  // switched the mode on by then, so it has to be switched back, and the user is told by the
  // toast.
  activate(other);
  controller->toggleGamingMode();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !controller->gamingMode().get(); }, patience));
  EXPECT_FALSE(canvas->isPointerLocked());
  EXPECT_EQ(controller->toastMessage().get(), "Gaming Pointer Lock OFF");
}

TEST_F(DesktopCanvasTest, SwitchingToAnotherApplicationOrQuittingEndsTheLockAndReleasesEverything) {
  auto controller = make();
  auto canvas = shownCanvas(controller);
  test::XPeer otherApplication(test::guiTestDisplay());
  controller->toggleGamingMode();
  ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->isPointerLocked(); }, patience));
  settle();
  // Moves the X focus to a window of the other connection, as a switch to another application
  // would.
  otherApplication.focusOwnWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas->isPointerLocked(); }, patience));
  EXPECT_FALSE(controller->gamingMode().get());
  EXPECT_EQ(controller->toastMessage().get(), "Gaming Pointer Lock OFF");
  EXPECT_EQ(sentWhen(1), Sent{releaseAll()});

  // The user comes back (the server takes no focus request older than the last change).
  otherApplication.focusWindow(canvas->winId());
  ASSERT_TRUE(QTest::qWaitForWindowActive(canvas.get(), patience));
  controller->toggleGamingMode();
  ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->isPointerLocked(); }, patience));
  settle();
  // Full screen keeps the lock, Quit ends it.
  EXPECT_FALSE(takesShortcut(*canvas, Qt::Key_F, Qt::MetaModifier | Qt::ControlModifier, keyF));
  // Both shortcuts stay local and release the host's keys, but only Quit lets go of the lock. The
  // state is checked without waiting, so the lock must already have ended when the shortcut event
  // returns.
  EXPECT_TRUE(canvas->isPointerLocked());
  EXPECT_FALSE(takesShortcut(*canvas, Qt::Key_Q, Qt::MetaModifier, keyQ));
  EXPECT_FALSE(canvas->isPointerLocked());
  EXPECT_FALSE(controller->gamingMode().get());
  // One releaseAll for each of the two shortcuts; ending the lock adds none of its own.
  EXPECT_EQ(sent(), (Sent{releaseAll(), releaseAll()}));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(DesktopCanvasTest, TheHostsCursorIsShownOverTheDesktopAtItsPointSize) {
  auto controller = make();
  auto canvas = shownCanvas(controller, 400, 300);
  test::XPeer user(test::guiTestDisplay());
  // The server reports the cursor shown under the pointer, so the pointer has to be over the
  // canvas.
  user.movePointer(canvas->mapToGlobal(QPoint(200, 150)));
  CursorShapePacket shape;
  shape.width = 64;
  shape.height = 64;
  shape.hotspotX = 10;
  shape.hotspotY = 70;
  shape.visible = true;
  shape.rgbaData = Bytes(64 * 64 * 4, 0xff);
  host().onCursorShape(shape);
  // The 64 × 64 image is shown at half size, 32 × 32, and the hotspot x of 10 becomes 5. The
  // hotspot y of 70 lies below the image and is held to its edge, so it comes out as 32 and not
  // 35.
  test::XPeer::CursorImage remote{32, 32, 5, 32};
  EXPECT_TRUE(QTest::qWaitFor([&] { return user.cursor() == remote; }, patience))
      << user.cursor().width << " x " << user.cursor().height << " at " << user.cursor().hotspotX << ", "
      << user.cursor().hotspotY;
  host().onCursorShape(CursorShapePacket{});
  // The widget changes its cursor first, and the server may follow a little later, so the two are
  // waited for separately.
  EXPECT_TRUE(QTest::qWaitFor([&] { return canvas->cursor().shape() == Qt::ArrowCursor; }, patience));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !(user.cursor() == remote); }, patience));
}

TEST_F(DesktopCanvasTest, DroppedLocalFilesAreSentAndOtherDropsAreNot) {
  auto controller = make();
  auto canvas = shownCanvas(controller);
  QMimeData dropped;
  // The web address between the two files must be skipped without stopping the file after it. The
  // files go out in the order given, and the toast names the last one.
  dropped.setUrls({QUrl::fromLocalFile("/tmp/drop/notes.txt"), QUrl("https://example.com/page"),
                   QUrl::fromLocalFile("/tmp/drop/photo.png")});
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(canvas.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(canvas.get(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(log.take(), (std::vector<std::string>{"sendFile:/tmp/drop/notes.txt", "sendFile:/tmp/drop/photo.png"}));
  EXPECT_EQ(controller->toastMessage().get(), "Sending photo.png\u2026");

  QMimeData text;
  text.setText("just text");
  QDragEnterEvent textEnter(QPoint(50, 50), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(canvas.get(), &textEnter);
  // Qt offers the drop only to a widget that accepted the drag, so plain text is turned away at
  // this point.
  EXPECT_FALSE(textEnter.isAccepted());
}

TEST_F(DesktopCanvasTest, WithTheControllerGoneNothingIsSentButHotkeysAndShortcutsStayLocal) {
  auto controller = make();
  auto canvas = shownCanvas(controller);
  controller.reset();
  // This plain pointer does not own the fake client, which make() handed to the controller. It is
  // cleared together with the controller, so sent() and settle() cannot be used from here on.
  client_ = nullptr;
  tap(*canvas, Qt::Key_A, Qt::NoModifier, keyA);
  key(*canvas, QEvent::KeyPress, Qt::Key_G, Qt::ControlModifier | Qt::AltModifier, keyG);
  mouse(*canvas, QEvent::MouseMove, {10, 10});
  mouse(*canvas, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
  wheel(*canvas, {}, {0, 120});
  // Whether a shortcut stays local is decided without the controller, so Super+Q is still left to
  // the application and Super+W is still taken.
  EXPECT_FALSE(takesShortcut(*canvas, Qt::Key_Q, Qt::MetaModifier, keyQ));
  EXPECT_TRUE(takesShortcut(*canvas, Qt::Key_W, Qt::MetaModifier, keyW));
  EXPECT_FALSE(canvas->isPointerLocked());
}

// A control laid over the desktop: half-transparent red, counting the
// presses it gets.
class RedOverlay : public QWidget {
 public:
  using QWidget::QWidget;
  int presses = 0;

 protected:
  // An alpha of 128 out of 255 over pure green gives about 128 red and 127 green, the values the
  // test looks for.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(255, 0, 0, 128)); }
  // The event stays accepted, so Qt does not pass the press on to the parent widget.
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Runs the same checks once for each video path, because each puts the picture on screen in its
// own way.
class CanvasOverlayTest : public DesktopCanvasTest, public testing::WithParamInterface<VideoPath> {};

INSTANTIATE_TEST_SUITE_P(BothPaths, CanvasOverlayTest, testing::Values(VideoPath::gpu, VideoPath::cpu),
                         [](const testing::TestParamInfo<VideoPath>& path) {
                           return path.param == VideoPath::gpu ? "Gpu" : "Cpu";
                         });

TEST_P(CanvasOverlayTest, WidgetsLaidOverTheVideoAreSeenOverItAndTakeTheirOwnClicks) {
  auto controller = make();
  QWidget window;
  window.resize(600, 400);
  // The window owns both the canvas and the overlay as its children. It is declared after the
  // controller and so is destroyed before it.
  auto* canvas = new DesktopCanvas(controller, &window, GetParam());
  canvas->setGeometry(0, 0, 600, 400);
  auto* overlay = new RedOverlay(&window);
  overlay->setGeometry(100, 100, 200, 100);
  canvas->showOverlay(overlay);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, patience));
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, patience));
  // The picture has the size of the canvas, so there are no bars and every point outside the
  // overlay is plain green.
  controller->rendererBox().submit(test::solid(600, 400, {0, 1, 0}));

  auto green = [](QRgb pixel) { return qRed(pixel) < 8 && qGreen(pixel) > 247 && qBlue(pixel) < 8; };
  // Half red over the green.
  auto blended = [](QRgb pixel) {
    return std::abs(qRed(pixel) - 128) < 8 && std::abs(qGreen(pixel) - 127) < 8 && qBlue(pixel) < 8;
  };
  auto overlaid = [&](const QImage& image) {
    // The overlay covers x from 100 to 299 and y from 100 to 199. The points at 101 lie just
    // inside its corner, while x = 99 and y = 201 lie just outside, so a shift of a few pixels is
    // noticed.
    return blended(image.pixel(200, 150)) && blended(image.pixel(101, 101)) && green(image.pixel(99, 150)) &&
           green(image.pixel(200, 201)) && green(image.pixel(500, 300));
  };
  EXPECT_TRUE(overlaid(test::screenWhen(window, overlaid)));

  // A real click on the overlay is the overlay's; beside it, the desktop's.
  test::XPeer user(test::guiTestDisplay());
  settle();
  user.movePointer(window.mapToGlobal(QPoint(200, 150)));
  user.button(1, true);
  user.button(1, false);
  EXPECT_TRUE(QTest::qWaitFor([&] { return overlay->presses == 1; }, patience));
  QCoreApplication::processEvents();
  Sent none = sent();
  auto isButton = [](const test::SentInput& sentInput) {
    return std::holds_alternative<RemoteInput::PointerButton>(sentInput.input.event);
  };
  // Pointer moves may still have been sent on the way to the overlay, so only button events count
  // as a failure.
  EXPECT_TRUE(std::none_of(none.begin(), none.end(), isButton));
  user.movePointer(window.mapToGlobal(QPoint(450, 300)));
  user.button(1, true);
  user.button(1, false);
  Sent clicked = sentWhen(4);
  // One press and one release. Moves and positions may come with them and are not counted.
  EXPECT_EQ(std::count_if(clicked.begin(), clicked.end(), isButton), 2);
  EXPECT_EQ(overlay->presses, 1);

  // Moved, then hidden: the video shows again where it was.
  overlay->move(300, 250);
  auto moved = [&](const QImage& image) {
    // The overlay now covers x from 300 to 499 and y from 250 to 349. The point (200, 150) was
    // under it before and must show video again, with no trace of red left behind.
    return green(image.pixel(200, 150)) && blended(image.pixel(400, 300)) && green(image.pixel(299, 300));
  };
  EXPECT_TRUE(moved(test::screenWhen(window, moved)));
  overlay->hide();
  auto gone = [&](const QImage& image) { return green(image.pixel(400, 300)) && green(image.pixel(200, 150)); };
  EXPECT_TRUE(gone(test::screenWhen(window, gone)));
}

}  // namespace
}  // namespace varnox
