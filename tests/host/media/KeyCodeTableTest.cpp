/*
 * Checks the key code table in two ways: by its own arithmetic in both directions, and against the
 * keymap of a running Xvfb server. The first test fixes which evdev codes have a wire key code and
 * that the way back gives the same code. The second asks the server which keysym sits on the
 * resulting keycode, so an error made consistently in both directions still shows. The last test
 * covers the chords sent for desktop gestures.
 */
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "host/media/KeyCodeTable.hpp"
#include "tests/support/x11/XvfbServer.hpp"

namespace varnox {
namespace {

TEST(KeyCodeTableTest, MapsTheKeysOfAPcKeyboardOneToOneAndNothingElse) {
  // Counting the mapped codes catches a key that was dropped or added, which the round trip alone
  // would not notice.
  int mapped = 0;
  for (std::uint16_t code = 1; code <= 189; ++code) {
    std::optional<std::uint16_t> keycode = KeyCodeTable::evdevToWireKeyCode(code);
    if (!keycode) continue;
    ++mapped;
    // If two codes shared a wire code, the way back could return only one of them, so this check
    // proves the mapping one to one.
    EXPECT_EQ(KeyCodeTable::wireKeyCodeToEvdev(*keycode), code) << code;
  }
  EXPECT_EQ(mapped, 113);

  for (std::uint16_t code : {0, 84, 113, 114, 115, 116, 118, 142, 143, 164, 182, 190, 255, 65535})
    EXPECT_EQ(KeyCodeTable::evdevToWireKeyCode(code), std::nullopt) << code;
  EXPECT_EQ(KeyCodeTable::evdevToWireKeyCode(189), 197);
  // These sit at the edges and in a gap: 8 would be evdev 0, 121 would be 113 and 198 would be
  // 190, each refused in the other direction above.
  for (std::uint16_t keycode : {0, 8, 121, 198, 255, 65535})
    EXPECT_EQ(KeyCodeTable::wireKeyCodeToEvdev(keycode), std::nullopt) << keycode;
}

// The table's keycodes name the right keys in the keymap of a real X server.
TEST(KeyCodeTableTest, KeycodesGiveTheirKeysInTheServersKeymap) {
  test::XvfbServer server;
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  // Gives the first keysym of the key, the one without modifiers, so letters compare as XK_a and
  // not XK_A. A code without a mapping gives NoSymbol and fails the comparison.
  auto keysymOf = [display](std::uint16_t evdev) -> KeySym {
    std::optional<std::uint16_t> keycode = KeyCodeTable::evdevToWireKeyCode(evdev);
    if (!keycode) return NoSymbol;
    int perKeycode = 0;
    KeySym* keysyms = XGetKeyboardMapping(display, static_cast<KeyCode>(*keycode), 1, &perKeycode);
    KeySym first = perKeycode > 0 ? keysyms[0] : NoSymbol;
    XFree(keysyms);
    return first;
  };
  struct Case {
    std::uint16_t evdev;
    KeySym keysym;
  };
  for (Case key : std::initializer_list<Case>{
           {1, XK_Escape},     {2, XK_1},          {11, XK_0},        {14, XK_BackSpace},   {15, XK_Tab},
           {28, XK_Return},    {29, XK_Control_L}, {30, XK_a},        {42, XK_Shift_L},     {56, XK_Alt_L},
           {57, XK_space},     {58, XK_Caps_Lock}, {59, XK_F1},       {70, XK_Scroll_Lock}, {88, XK_F12},
           {97, XK_Control_R}, {99, XK_Print},     {103, XK_Up},      {110, XK_Insert},     {111, XK_Delete},
           {119, XK_Pause},    {125, XK_Super_L},  {126, XK_Super_R}, {127, XK_Menu}})
    EXPECT_EQ(keysymOf(key.evdev), key.keysym) << key.evdev;

  struct Media {
    MediaAction action;
    KeySym keysym;
  };
  for (Media media : std::initializer_list<Media>{{MediaAction::playPause, XF86XK_AudioPlay},
                                                  {MediaAction::volumeUp, XF86XK_AudioRaiseVolume},
                                                  {MediaAction::volumeDown, XF86XK_AudioLowerVolume},
                                                  {MediaAction::mute, XF86XK_AudioMute},
                                                  {MediaAction::nextTrack, XF86XK_AudioNext},
                                                  {MediaAction::prevTrack, XF86XK_AudioPrev}}) {
    int perKeycode = 0;
    // Media keys bypass evdevToWireKeyCode: the offset is added to their evdev code directly.
    auto keycode = static_cast<KeyCode>(KeyCodeTable::mediaActionEvdev(media.action) + keytable::xKeycodeOffset);
    KeySym* keysyms = XGetKeyboardMapping(display, keycode, 1, &perKeycode);
    EXPECT_EQ(keysyms[0], media.keysym) << rawValue(media.action);
    XFree(keysyms);
  }
  // The connection is closed while the server still runs; `server` is destroyed only when the test
  // returns.
  XCloseDisplay(display);
}

TEST(KeyCodeTableTest, GesturesAreGnomesSuperChordsOfMappedKeys) {
  struct Case {
    GnomeGesture gesture;
    std::vector<std::uint16_t> codes;
  };
  for (const Case& entry : std::vector<Case>{{GnomeGesture::overview, {125}},
                                             {GnomeGesture::workspaceLeft, {125, 104}},
                                             {GnomeGesture::workspaceRight, {125, 109}},
                                             {GnomeGesture::showApps, {125, 30}}}) {
    KeyChord chord = KeyCodeTable::gestureChord(entry.gesture);
    // Only the first `count` entries of the chord are in use, so the rest must not enter the
    // comparison.
    std::vector<std::uint16_t> codes(chord.codes.begin(), chord.codes.begin() + static_cast<long>(chord.count));
    EXPECT_EQ(codes, entry.codes) << rawValue(entry.gesture);
    // A chord is of use only if each of its keys has a wire code. Code 125 is Super_L and 30 is
    // the A key, as the keymap test shows.
    for (std::uint16_t code : codes) EXPECT_TRUE(KeyCodeTable::evdevToWireKeyCode(code)) << code;
  }
}

}  // namespace
}  // namespace varnox
