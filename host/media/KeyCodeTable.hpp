#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/model/RemoteInput.hpp"

namespace varnox {

// The keys of one chord, in the order they are pressed; they are released in
// reverse.
struct KeyChord {
  std::array<std::uint16_t, 2> codes{};
  std::size_t count = 0;
};

namespace keytable {

inline constexpr std::size_t entryCount = 189;
// The evdev keymap of every X server places each key 8 above its evdev code.
inline constexpr std::uint16_t xKeycodeOffset = 8;

struct Range {
  std::uint16_t first, last;
};

// The mapped evdev codes, as ranges of consecutive codes: the keys of a full
// PC keyboard. What must not or need not travel as a plain key stays out: the
// power, sleep and wake keys (a viewer must not switch the host off by a
// stray press), the media keys (they travel as media actions), the launcher
// and application keys, and the Japanese and Korean input keys.
inline constexpr std::array<Range, 8> mappedRanges = {{
    {1, 83},     // the main block, F1-F10, Num and Scroll Lock, the keypad
    {86, 88},    // the ISO key left of Z, F11, F12
    {96, 100},   // keypad Enter, right Control, keypad slash, Print (SysRq), right Alt
    {102, 111},  // Home, Up, Page Up, Left, Right, End, Down, Page Down, Insert, Delete
    {117, 117},  // keypad equals
    {119, 119},  // Pause
    {125, 127},  // left and right Super (Meta), Menu (Compose)
    {183, 189},  // F13-F19
}};

constexpr std::array<std::optional<std::uint16_t>, entryCount> makeTable() {
  std::array<std::optional<std::uint16_t>, entryCount> entries{};
  for (const Range& range : mappedRanges)
    for (std::uint16_t code = range.first; code <= range.last; ++code)
      entries[code - 1] = static_cast<std::uint16_t>(code + xKeycodeOffset);
  return entries;
}

// Entry k belongs to evdev code k + 1.
inline constexpr std::array<std::optional<std::uint16_t>, entryCount> table = makeTable();

// In MediaAction's declaration order: Play/Pause, Volume Up, Volume Down,
// Mute, Next Song, Previous Song. X servers bind the media keysyms to them.
inline constexpr std::array<std::uint16_t, 6> mediaActionKeys = {164, 115, 114, 113, 163, 165};

inline constexpr std::uint16_t leftCtrl = 29;
inline constexpr std::uint16_t keyA = 30;
inline constexpr std::uint16_t leftShift = 42;
inline constexpr std::uint16_t keyV = 47;
inline constexpr std::uint16_t pageUp = 104;
inline constexpr std::uint16_t pageDown = 109;
inline constexpr std::uint16_t leftMeta = 125;

// In GnomeGesture's declaration order, GNOME's own bindings: Super alone opens
// the overview, Super+Page Up and Page Down switch to the workspace before
// and after, Super+A shows the applications.
inline constexpr std::array<KeyChord, 4> gestureChords = {{
    {{leftMeta, 0}, 1},
    {{leftMeta, pageUp}, 2},
    {{leftMeta, pageDown}, 2},
    {{leftMeta, keyA}, 2},
}};

}  // namespace keytable

// The one table between evdev codes and this platform's key codes (on X11 the
// X keycode). It needs no display: the host's injector posts the code it
// finds, the viewer's desktop view looks up the evdev code of each local key.
struct KeyCodeTable {
  // Nothing for evdev 0, for every code from 190 up and for the keys left out.
  static constexpr std::optional<std::uint16_t> evdevToWireKeyCode(std::uint16_t evdevCode) {
    auto index = static_cast<std::uint16_t>(evdevCode - 1);
    if (index >= keytable::entryCount) return std::nullopt;
    return keytable::table[index];
  }

  // The lowest evdev code whose entry holds this key code, by a plain scan:
  // no inverted copy is kept, the scan costs little beside a key event.
  static constexpr std::optional<std::uint16_t> wireKeyCodeToEvdev(std::uint16_t keyCode) {
    for (std::uint16_t code = 1; code <= keytable::entryCount + 1; ++code) {
      std::optional<std::uint16_t> entry = evdevToWireKeyCode(code);
      if (entry && *entry == keyCode) return code;
    }
    return std::nullopt;
  }

  // The evdev code of the key that performs a media action.
  static constexpr std::uint16_t mediaActionEvdev(MediaAction action) {
    return keytable::mediaActionKeys[static_cast<std::size_t>(action)];
  }

  // The evdev codes of a desktop gesture's chord.
  static constexpr KeyChord gestureChord(GnomeGesture gesture) {
    return keytable::gestureChords[static_cast<std::size_t>(gesture)];
  }
};

}  // namespace varnox
