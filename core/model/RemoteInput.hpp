/*
 * Models the input events of a viewer as a variant of small structs inside RemoteInput. An event
 * is built by the static factory of its case, and kind and toJson then give its wire form.
 * Buttons, media actions and gestures travel as the texts of rawValue; the FromRaw functions lead
 * back from text to enumerator by way of the arrays. Equality is defaulted throughout, so two
 * events are equal only when they are the same case with equal fields.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/model/TextEnum.hpp"

namespace varnox {

enum class MouseButton { left, right, middle, back, forward };
enum class MediaAction { playPause, volumeUp, volumeDown, mute, nextTrack, prevTrack };
enum class GnomeGesture { overview, workspaceLeft, workspaceRight, showApps };

// An enumerator left out of its array can still be written through rawValue, but its text is no
// longer recognised when read.
inline constexpr std::array<MouseButton, 5> allMouseButtons = {
    MouseButton::left, MouseButton::right, MouseButton::middle, MouseButton::back, MouseButton::forward};
inline constexpr std::array<MediaAction, 6> allMediaActions = {MediaAction::playPause,  MediaAction::volumeUp,
                                                               MediaAction::volumeDown, MediaAction::mute,
                                                               MediaAction::nextTrack,  MediaAction::prevTrack};
inline constexpr std::array<GnomeGesture, 4> allGnomeGestures = {GnomeGesture::overview, GnomeGesture::workspaceLeft,
                                                                 GnomeGesture::workspaceRight, GnomeGesture::showApps};

// The result points at a string literal, so it stays valid for the whole run of the program.
constexpr std::string_view rawValue(MouseButton button) {
  switch (button) {
    case MouseButton::left:
      return "left";
    case MouseButton::right:
      return "right";
    case MouseButton::middle:
      return "middle";
    case MouseButton::back:
      return "back";
    case MouseButton::forward:
      return "forward";
  }
  // Reached only for a value outside the enumerators, such as one made by a cast; the text is then
  // empty.
  return {};
}

// These texts are what the JSON carries, so changing one breaks the exchange with a peer that
// knows the old text, while renaming an enumerator does not.
constexpr std::string_view rawValue(MediaAction action) {
  switch (action) {
    case MediaAction::playPause:
      return "play_pause";
    case MediaAction::volumeUp:
      return "volume_up";
    case MediaAction::volumeDown:
      return "volume_down";
    case MediaAction::mute:
      return "mute";
    case MediaAction::nextTrack:
      return "next_track";
    case MediaAction::prevTrack:
      return "prev_track";
  }
  return {};
}

constexpr std::string_view rawValue(GnomeGesture gesture) {
  switch (gesture) {
    case GnomeGesture::overview:
      return "overview";
    case GnomeGesture::workspaceLeft:
      return "workspace_left";
    case GnomeGesture::workspaceRight:
      return "workspace_right";
    case GnomeGesture::showApps:
      return "show_apps";
  }
  return {};
}

constexpr std::optional<MouseButton> mouseButtonFromRaw(std::string_view text) {
  return caseFromRaw(allMouseButtons, text);
}
constexpr std::optional<MediaAction> mediaActionFromRaw(std::string_view text) {
  return caseFromRaw(allMediaActions, text);
}
constexpr std::optional<GnomeGesture> gnomeGestureFromRaw(std::string_view text) {
  return caseFromRaw(allGnomeGestures, text);
}

// One input event the viewer sends on the control channel, as the "event" of
// an input_event message. Each case writes "kind" and exactly its own keys.
struct RemoteInput {
  // Relative motion, negative or positive; on reading it does not get the 0 to 1 clamp of
  // PointerAbs.
  struct PointerRel {
    float dx = 0, dy = 0;
    bool operator==(const PointerRel&) const = default;
  };
  // Relative motion while the viewer's pointer is locked: the host moves its
  // own tracked position without re-reading the system cursor.
  struct PointerRawRel {
    float dx = 0, dy = 0;
    bool operator==(const PointerRawRel&) const = default;
  };
  // Fractions of the shared display, 0 at the left and top edges, 1 at the right and bottom.
  struct PointerAbs {
    // The range is not enforced here: pointerAbs stores what it is given, and the clamp happens in
    // RemoteInputReader.
    float nx = 0, ny = 0;
    bool operator==(const PointerAbs&) const = default;
  };
  // A click takes two events, one with pressed true and one with pressed false.
  struct PointerButton {
    MouseButton button = MouseButton::left;
    bool pressed = false;
    bool operator==(const PointerButton&) const = default;
  };
  // Written under the same "dx" and "dy" keys as relative motion, so only the kind tells them
  // apart.
  struct ScrollHiRes {
    float dx = 0, dy = 0;
    bool operator==(const ScrollHiRes&) const = default;
  };
  // An evdev code names a key, not a character; text goes through TextCommit instead.
  struct KeyCode {
    std::uint16_t evdevCode = 0;
    bool pressed = false;
    bool operator==(const KeyCode&) const = default;
  };
  struct TextCommit {
    // Should be valid UTF-8: toJson stores the bytes as they are, but nlohmann's default dump
    // throws on invalid ones.
    std::string text;
    bool operator==(const TextCommit&) const = default;
  };
  // An X11 keysym, for hosts that take key symbols.
  struct KeySym {
    // Needs more than 16 bits, since the keysyms for Unicode characters start at 0x01000100.
    std::uint32_t keysym = 0;
    bool pressed = false;
    bool operator==(const KeySym&) const = default;
  };
  // Has no pressed flag, so one event stands for the complete action.
  struct MediaKey {
    MediaAction action = MediaAction::playPause;
    bool operator==(const MediaKey&) const = default;
  };
  struct Gesture {
    GnomeGesture gesture = GnomeGesture::overview;
    bool operator==(const Gesture&) const = default;
  };
  // Release every key and button the host holds down for this viewer.
  struct ReleaseAll {
    bool operator==(const ReleaseAll&) const = default;
  };

  using Event = std::variant<PointerRel, PointerRawRel, PointerAbs, PointerButton, ScrollHiRes, KeyCode, TextCommit,
                             KeySym, MediaKey, Gesture, ReleaseAll>;

  // In the factories the inner braces build the case and the outer ones fill event. This needs
  // RemoteInput to stay an aggregate with event as its first member.
  static RemoteInput pointerRel(float dx, float dy) { return {PointerRel{dx, dy}}; }
  static RemoteInput pointerRawRel(float dx, float dy) { return {PointerRawRel{dx, dy}}; }
  static RemoteInput pointerAbs(float nx, float ny) { return {PointerAbs{nx, ny}}; }
  static RemoteInput pointerButton(MouseButton button, bool pressed) { return {PointerButton{button, pressed}}; }
  static RemoteInput scrollHiRes(float dx, float dy) { return {ScrollHiRes{dx, dy}}; }
  static RemoteInput keyCode(std::uint16_t evdevCode, bool pressed) { return {KeyCode{evdevCode, pressed}}; }
  static RemoteInput textCommit(std::string text) { return {TextCommit{std::move(text)}}; }
  static RemoteInput keySym(std::uint32_t keysym, bool pressed) { return {KeySym{keysym, pressed}}; }
  static RemoteInput mediaKey(MediaAction action) { return {MediaKey{action}}; }
  static RemoteInput gesture(GnomeGesture gesture) { return {Gesture{gesture}}; }
  static RemoteInput releaseAll() { return {ReleaseAll{}}; }

  // The "kind" text of the event.
  std::string_view kind() const;
  // An object with "kind" and the keys of the event: keyCode(30, true) gives kind "key_code",
  // "evdev_code" 30 and "pressed" true.
  nlohmann::json toJson() const;

  bool operator==(const RemoteInput&) const = default;

  // Default construction picks the first alternative, a PointerRel of 0, 0, so the order of the
  // types in Event matters.
  Event event;
};

}  // namespace varnox
