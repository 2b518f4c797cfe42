#pragma once

#include <cstdint>
#include <optional>

namespace varnox {

// The modifiers of a local key event, as the desktop view reads them: Super
// is the key the viewer treats as Command.
struct DesktopModifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool super = false;
  bool capsLock = false;
};

// The keys the viewer keeps for itself while the remote desktop has the
// keyboard; every other key goes to the host.
enum class DesktopKeyRole {
  remote,
  // Viewer hotkeys, exactly Ctrl+Alt with G or S.
  toggleGamingMode,
  toggleStatsHud,
  // Shortcuts of the application itself: Super+Q, Super+comma, and
  // Ctrl+Super+F or F11.
  quit,
  settings,
  fullScreen,
};

// `key` is the key's symbol without modifiers (a Qt::Key value).
DesktopKeyRole viewerHotkey(int key, DesktopModifiers modifiers);
DesktopKeyRole localShortcut(int key, DesktopModifiers modifiers);

// The evdev code of a local key from its X keycode (the native scan code of
// the key event); nothing for keys the host is never sent. With
// smartSuperToCtrl the Super keys go as the Control keys of their side.
std::optional<std::uint16_t> evdevForKeycode(std::uint32_t keycode, bool smartSuperToCtrl);

}  // namespace varnox
