/*
 * Drives an InputInjector against an Xvfb server and reads back, through an InputProbe with the
 * same display, the events and the state the server really saw. The injector works through its
 * operations on a queue, so a test waits for a number of events or a pointer position before it
 * compares. Where an operation should post nothing, a harmless key or button is sent behind it as
 * a marker. A hand-driven clock decides how much time lies between pointer moves, and a clipboard
 * in memory stands behind pasting.
 */
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "host/media/InputInjector.hpp"
#include "platform/base/Error.hpp"
#include "tests/host/media/InputProbe.hpp"
#include "tests/host/media/MemoryPasteboard.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/x11/XvfbServer.hpp"

namespace varnox {
namespace {

using test::InputProbe;
using Events = std::vector<InputProbe::Event>;

// X keycodes are the evdev codes plus 8: A is 30 in evdev and 38 in X.
constexpr unsigned keycodeOf(std::uint16_t evdev) { return evdev + 8u; }

class InputInjectorTest : public testing::Test {
 protected:
  InputInjectorTest() : probe_(server_.display()) {
    main_.startThread();
    // The injector gets the test's clock, so pauses between moves last exactly as long as a test
    // says.
    injector_ = InputInjector::create(server_.display(), main_, pasteboard_, clock_);
    injector_->updateDisplayBounds({0, 0, 1920, 1080});
  }
  ~InputInjectorTest() override {
    // Does nothing when a test has already ended the injector. Otherwise it ends before the
    // executor stops.
    injector_.reset();
    main_.stop();
  }

  // Every event of one kind with its detail, in order.
  static std::vector<unsigned> details(const Events& events, int type) {
    std::vector<unsigned> found;
    for (const InputProbe::Event& event : events)
      if (event.type == type) found.push_back(event.detail);
    return found;
  }

  test::XvfbServer server_;
  InputProbe probe_;
  platform::AsioMainExecutor main_;
  std::shared_ptr<test::MemoryPasteboard> pasteboard_ = std::make_shared<test::MemoryPasteboard>();
  test::ManualClock clock_;
  std::shared_ptr<InputInjector> injector_;
};

TEST_F(InputInjectorTest, AbsoluteAndRelativeMovesStayOnTheDisplay) {
  // 1 stands for the last pixel, not for the width: 1 × 1919 and 1 × 1079.
  injector_->pointerAbs(1, 1);
  EXPECT_TRUE(probe_.pointerReaches(1919, 1079));
  // -3 is held at 0.
  injector_->pointerAbs(-3, 0.5f);
  EXPECT_TRUE(probe_.pointerReaches(0, 540));  // 539.5 rounds up
  injector_->pointerAbs(1915.0f / 1919.0f, 0);
  EXPECT_TRUE(probe_.pointerReaches(1915, 0));
  // 1915 + 10 would be 1925 and 0 - 5 negative; both are held at the display's edge.
  injector_->pointerRel(10, -5);
  EXPECT_TRUE(probe_.pointerReaches(1919, 0));

  // A display further right: positions map into it.
  injector_->updateDisplayBounds({1000, 100, 400, 300});
  // 1000 + 0 × 399 = 1000, and 100 + 1 × 299 = 399.
  injector_->pointerAbs(0, 1);
  EXPECT_TRUE(probe_.pointerReaches(1000, 399));

  // Empty bounds: relative moves pin the pointer to their origin, absolute
  // ones scale by one pixel.
  injector_->updateDisplayBounds({0, 0, 0, 0});
  injector_->pointerRel(10, 10);
  EXPECT_TRUE(probe_.pointerReaches(0, 0));
  injector_->pointerAbs(1, 1);
  EXPECT_TRUE(probe_.pointerReaches(1, 1));
}

TEST_F(InputInjectorTest, RelativeMovesFollowTheRealPointerOnlyAfterAPause) {
  // 0.5 × 1919 = 959.5 and 0.5 × 1079 = 539.5, both rounded up.
  injector_->pointerAbs(0.5f, 0.5f);
  ASSERT_TRUE(probe_.pointerReaches(960, 540));

  // Soon after the last move the tracked position wins over the real one.
  probe_.warp(100, 100);
  clock_.advance(std::chrono::milliseconds(100));
  // From the tracked position: 960 + 10 and 540 + 10. The real one would have given 110 and 110.
  injector_->pointerRel(10, 10);
  EXPECT_TRUE(probe_.pointerReaches(970, 550));

  // After a pause the move starts from where the pointer really is.
  probe_.warp(100, 100);
  // 100 ms after the last move the tracked position still counts; 200 ms is already a pause.
  clock_.advance(std::chrono::milliseconds(200));
  injector_->pointerRel(10, 10);
  EXPECT_TRUE(probe_.pointerReaches(110, 110));

  // A locked pointer's moves never re-read it.
  probe_.warp(500, 500);
  clock_.advance(std::chrono::seconds(1));
  // Starts from the tracked (110, 110) although a whole second has passed; a fresh read would have
  // led to (490, 500).
  injector_->pointerRawRel(-10, 0);
  EXPECT_TRUE(probe_.pointerReaches(100, 110));
}

TEST_F(InputInjectorTest, ValuesThatAreNotFiniteAreIgnored) {
  // 0.25 × 1919 = 479.75 and 0.25 × 1079 = 269.75 round to 480 and 270.
  injector_->pointerAbs(0.25f, 0.25f);
  ASSERT_TRUE(probe_.pointerReaches(480, 270));
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  injector_->pointerAbs(nan, 0.5f);
  injector_->pointerRel(inf, 0);
  injector_->pointerRawRel(0, -inf);
  // 42 units alone would make a wheel click, so one bad axis must discard the whole call.
  injector_->scrollHiRes(nan, 42);
  // A marker behind them: everything before it has been handled.
  injector_->pointerButton(MouseButton::middle, true);
  injector_->pointerButton(MouseButton::middle, false);
  Events events = probe_.read(2);
  // The middle button is the only press: no wheel click came before it.
  EXPECT_EQ(details(events, ButtonPress), std::vector<unsigned>{2});
  EXPECT_EQ(probe_.pointer(), (std::pair{480, 270}));
}

TEST_F(InputInjectorTest, ButtonsMapToXButtons) {
  for (MouseButton button : allMouseButtons) {
    injector_->pointerButton(button, true);
    injector_->pointerButton(button, false);
  }
  Events events = probe_.read(10);
  // X numbers the middle button 2 and the right one 3. Buttons 4 to 7 are the wheel, which is why
  // the side buttons are 8 and 9.
  EXPECT_EQ(details(events, ButtonPress), (std::vector<unsigned>{1, 3, 2, 8, 9}));
  EXPECT_EQ(details(events, ButtonRelease), (std::vector<unsigned>{1, 3, 2, 8, 9}));
}

TEST_F(InputInjectorTest, ScrollUnitsAddUpToWheelClicksAndHugeDeltasAreClamped) {
  // A click takes 42 units and what is left over is kept: 41 + 1 makes the first one, and -21
  // twice makes one to the right.
  injector_->scrollHiRes(0, 41);   // not yet a click
  injector_->scrollHiRes(0, 1);    // now one, upwards
  injector_->scrollHiRes(0, -84);  // two down
  injector_->scrollHiRes(42, 0);   // one left
  injector_->scrollHiRes(-21, 0);
  injector_->scrollHiRes(-21, 0);  // one right, from two halves
  Events events = probe_.read(12);
  EXPECT_EQ(details(events, ButtonPress), (std::vector<unsigned>{4, 5, 5, 6, 7}));

  probe_.take();
  // 100,000 / 42 = 2380.95, so 2380 clicks are posted, each a press and a release.
  injector_->scrollHiRes(0, 1e9f);  // at most 100,000 units: 2380 clicks
  events = probe_.read(2 * 2380);
  EXPECT_EQ(details(events, ButtonPress).size(), 2380u);
  injector_->pointerButton(MouseButton::left, true);
  injector_->pointerButton(MouseButton::left, false);
  // The probe counts from the last take(), so the total is the clicks plus the two events of the
  // button, with no further clicks ahead of it.
  events = probe_.read(2 * 2380 + 2);
  EXPECT_EQ(events.size(), 2u * 2380u + 2u);
}

TEST_F(InputInjectorTest, KeysAreTheirXKeycodesAndTheServerTracksModifiers) {
  injector_->keyCode(29, true);  // left Control
  injector_->keyCode(42, true);  // left Shift
  injector_->keyCode(30, true);  // A
  injector_->keyCode(30, false);
  injector_->keyCode(42, false);
  injector_->keyCode(29, false);
  Events events = probe_.read(6);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(details(events, KeyPress), (std::vector<unsigned>{keycodeOf(29), keycodeOf(42), keycodeOf(30)}));
  EXPECT_EQ(details(events, KeyRelease), (std::vector<unsigned>{keycodeOf(30), keycodeOf(42), keycodeOf(29)}));
  // An event carries the modifiers held just before it. At the press of A both are down; at the
  // release of Control, the last event, Shift is already up.
  EXPECT_EQ(events[2].state & (ControlMask | ShiftMask), unsigned{ControlMask | ShiftMask});
  EXPECT_EQ(events[5].state & ShiftMask, 0u);

  // Codes outside the table post nothing; a marker behind them shows they were handled.
  for (std::uint16_t code : {0, 116, 142, 190, 500}) injector_->keyCode(code, true);
  injector_->keyCode(57, true);
  injector_->keyCode(57, false);
  // The six events from before plus the two of the marker key, which therefore starts at index 6.
  events = probe_.read(8);
  EXPECT_EQ(events.size(), 8u);
  EXPECT_EQ(events[6].detail, keycodeOf(57));
}

TEST_F(InputInjectorTest, ChordsGesturesAndMediaKeys) {
  // An empty chord and one of nine keys post nothing, so the four events read below all belong to
  // the last chord.
  injector_->keyChord({});
  injector_->keyChord({30, 31, 32, 33, 34, 35, 36, 37, 38});
  injector_->keyChord({29, 47});
  Events events = probe_.read(4);
  ASSERT_EQ(events.size(), 4u);
  // Keys go down in the order given and come up in reverse, so Control is held for the whole of
  // the other key's press.
  EXPECT_EQ(details(events, KeyPress), (std::vector<unsigned>{keycodeOf(29), keycodeOf(47)}));
  EXPECT_EQ(details(events, KeyRelease), (std::vector<unsigned>{keycodeOf(47), keycodeOf(29)}));

  probe_.take();
  injector_->gesture(GnomeGesture::overview);
  injector_->gesture(GnomeGesture::workspaceRight);
  // One key for the first gesture and two for the second, each pressed and released, make six
  // events.
  events = probe_.read(6);
  std::vector<KeySym> pressed;
  for (const InputProbe::Event& event : events)
    if (event.type == KeyPress) pressed.push_back(event.keysym);
  EXPECT_EQ(pressed, (std::vector<KeySym>{XK_Super_L, XK_Super_L, XK_Next}));

  probe_.take();
  injector_->mediaKey(MediaAction::volumeUp);
  injector_->mediaKey(MediaAction::playPause);
  events = probe_.read(4);
  ASSERT_EQ(events.size(), 4u);
  // Events 0 and 2 are the presses; the release of each key follows it.
  EXPECT_EQ(events[0].keysym, static_cast<KeySym>(XF86XK_AudioRaiseVolume));
  EXPECT_EQ(events[2].keysym, static_cast<KeySym>(XF86XK_AudioPlay));
}

TEST_F(InputInjectorTest, TypedTextIncludesCharactersTheKeymapLacksAndTheKeymapIsRestoredAfterwards) {
  std::vector<KeySym> keymapBefore = probe_.keymap();
  // Mixes keys the layout has with characters it lacks, a combining accent and a CR LF pair, which
  // must come out as a single Enter.
  const std::string text = "a\tb\nZé€😀e\u0301\r\n.";
  injector_->typeUnicodeText(text);
  // Keys after the text wait for it.
  injector_->keyCode(28, true);
  injector_->keyCode(28, false);
  // The number of events is not fixed in advance, so reading ends at the last Enter instead: the
  // two in the text and the key after it give three presses and three releases, six events.
  Events events = probe_.readUntil([](const Events& read) {
    return !read.empty() && read.back().type == KeyRelease && read.back().keysym == XK_Return &&
           std::count_if(read.begin(), read.end(), [](const auto& e) { return e.keysym == XK_Return; }) >= 6;
  });
  EXPECT_EQ(test::typedText(events), "a\tb\nZé€😀e\u0301\n.\n");
  // The keymap is still changed when typing is over. It is put back when the injector ends, and
  // before reset() returns.
  EXPECT_NE(probe_.keymap(), keymapBefore);

  injector_.reset();
  EXPECT_EQ(probe_.keymap(), keymapBefore);
}

TEST_F(InputInjectorTest, LongTextIsTypedInOrderWithTheKeysThatFollowIt) {
  std::string text(300, 'x');
  // A y at every seventh place makes lost or swapped characters visible, which a run of equal
  // letters would hide.
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = 'y';
  injector_->typeUnicodeText(text);
  injector_->keyCode(2, true);  // "1"
  injector_->keyCode(2, false);
  // 300 characters and the key after them, each with a press and a release.
  Events events = probe_.read(2 * 301);
  EXPECT_EQ(test::typedText(events), text + "1");
}

TEST_F(InputInjectorTest, ReleaseAllLeavesNoKeyOrButtonHeld) {
  // Compared with this reading, not with an empty list, so keys that were down before do not
  // matter.
  std::vector<unsigned> before = probe_.keysDown();
  injector_->keyCode(29, true);
  injector_->keyCode(42, true);
  injector_->keyCode(30, true);
  injector_->pointerButton(MouseButton::left, true);
  injector_->pointerButton(MouseButton::right, true);
  // Waits for all five presses; the state read right afterwards would otherwise lack some of them.
  probe_.read(5);
  EXPECT_NE(probe_.keysDown(), before);
  EXPECT_EQ(probe_.buttonsDown(), unsigned{Button1Mask | Button3Mask});

  injector_->releaseAll();
  // Five presses and the five releases that undo them.
  probe_.read(10);
  EXPECT_EQ(probe_.keysDown(), before);
  EXPECT_EQ(probe_.buttonsDown(), 0u);

  // With nothing held it posts nothing.
  probe_.take();
  injector_->releaseAll();
  injector_->keyCode(57, true);
  Events events = probe_.read(1);
  ASSERT_EQ(events.size(), 1u);
  // The first event after take() is the marker's press, so the second releaseAll() posted no
  // releases of its own.
  EXPECT_EQ(events[0].detail, keycodeOf(57));
}

TEST_F(InputInjectorTest, EndingTheInjectorReleasesWhatItHolds) {
  std::vector<unsigned> before = probe_.keysDown();
  injector_->keyCode(56, true);
  injector_->pointerButton(MouseButton::left, true);
  probe_.read(2);
  // The state is read directly after this with no wait, so the releases must have reached the
  // server by the time reset() returns.
  injector_.reset();
  EXPECT_EQ(probe_.keysDown(), before);
  EXPECT_EQ(probe_.buttonsDown(), 0u);
}

TEST_F(InputInjectorTest, PastePutsTheTextOnTheClipboardThenTypesCtrlV) {
  injector_->pasteText("pasted", false);
  Events events = probe_.read(4);
  ASSERT_EQ(events.size(), 4u);
  // The paste keys have been seen, so the text must already be there: a program that reacts to
  // them would read the clipboard at once.
  EXPECT_EQ(pasteboard_->text(), "pasted");
  EXPECT_EQ(details(events, KeyPress), (std::vector<unsigned>{keycodeOf(29), keycodeOf(47)}));

  // Empty text pastes what the clipboard holds already; shift adds Shift.
  probe_.take();
  std::int64_t count = pasteboard_->changeCount();
  injector_->pasteText("", true);
  events = probe_.read(6);
  EXPECT_EQ(details(events, KeyPress), (std::vector<unsigned>{keycodeOf(29), keycodeOf(42), keycodeOf(47)}));
  // An unchanged count shows that empty text did not overwrite the clipboard.
  EXPECT_EQ(pasteboard_->changeCount(), count);
}

TEST_F(InputInjectorTest, AServerThatGoesAwayLeavesEveryOperationHarmless) {
  // From here on every call works on a dead connection and must return without an exception.
  server_.stop();
  injector_->updateDisplayBounds({0, 0, 1280, 720});
  injector_->pointerAbs(0.5f, 0.5f);
  injector_->pointerRel(1, 1);
  injector_->pointerRawRel(1, 1);
  injector_->pointerButton(MouseButton::left, true);
  injector_->scrollHiRes(0, 420);
  injector_->keyCode(30, true);
  injector_->keyChord({29, 46});
  injector_->typeUnicodeText("é\n");
  injector_->mediaKey(MediaAction::mute);
  injector_->gesture(GnomeGesture::showApps);
  injector_->pasteText("still here", false);
  injector_->releaseAll();
  // The clipboard, which is no part of the lost server, still takes text.
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Pasting is queued behind the operations before it, so the text appears only after those have
  // run.
  while (pasteboard_->text() != "still here" && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pasteboard_->text(), "still here");
  // Nothing waits on the lost server: the injector ends, releasing what it
  // holds, once its queue has run through every operation above.
  auto ended = std::make_shared<std::promise<void>>();
  // The promise is shared because the detached thread may outlast this test if the injector does
  // not end.
  std::future<void> done = ended->get_future();
  // The injector ends on a thread of its own, so a hang shows as a failure after 30 seconds
  // instead of blocking the test for good. The fixture's pointer is empty after the move, and its
  // destructor has nothing left to end.
  std::thread([injector = std::move(injector_), ended]() mutable {
    injector.reset();
    ended->set_value();
  }).detach();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(InputInjectorOpenTest, ADisplayThatIsNotThereIsAnInputError) {
  // The executor's thread is not started: create() has to throw without waiting for it.
  platform::AsioMainExecutor main;
  try {
    InputInjector::create(":59997", main, std::make_shared<test::MemoryPasteboard>());
    FAIL() << "opened a display that is not there";
  } catch (const DomainError& error) {
    EXPECT_EQ(error.domain(), "VarnoxMacHost");
    EXPECT_EQ(std::string(error.what()), "Linux input error: cannot open X display :59997");
  }
}

// Checks the splitting of text into steps by itself, without a server. A step is either a
// character or a key given by its evdev code.
TEST(InputInjectorTypingTest, StepsAreKeysForLineBreaksAndTabsAndCharactersOtherwise) {
  using Step = InputInjector::TypingStep;
  using Key = InputInjector::TypedKey;
  // 15 is Tab and 28 is Enter.
  EXPECT_EQ(InputInjector::typingSteps("a\tb\n"), (std::vector<Step>{U'a', Key{15}, U'b', Key{28}}));
  // A carriage return and line feed together are one Enter.
  EXPECT_EQ(InputInjector::typingSteps("\r\n\r\n\r"), (std::vector<Step>{Key{28}, Key{28}, Key{28}}));
  // Malformed bytes are skipped: a stray continuation, a truncated sequence, an overlong form, a surrogate.
  EXPECT_EQ(InputInjector::typingSteps("x\x80y\xe2\x82z\xc0\xafw\xed\xa0\x80v"),
            (std::vector<Step>{U'x', U'y', U'z', U'w', U'v'}));
  // Sequences of three and four bytes each become one step.
  EXPECT_EQ(InputInjector::typingSteps("€😀"), (std::vector<Step>{U'€', U'😀'}));
  // Text beyond the limit is cut off, not refused.
  EXPECT_EQ(InputInjector::typingSteps(std::string(70000, 'q')).size(), InputInjector::maxTypedCharacters);
}

}  // namespace
}  // namespace varnox
