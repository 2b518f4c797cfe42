/*
 * Sorts local key presses by symbol and exact modifier set into viewer hotkeys, application
 * shortcuts and keys for the host, and separately turns native keycodes into the evdev codes that
 * the host is sent.
 */
#include "viewer/session/DesktopKeys.hpp"

#include <Qt>
#include <limits>

#include "host/media/KeyCodeTable.hpp"

namespace varnox {
namespace {

// Caps Lock has to be off as well, so with it on no shortcut matches and the key counts as remote.
bool exactly(DesktopModifiers held, bool shift, bool control, bool alt, bool super) {
  return held.shift == shift && held.control == control && held.alt == alt && held.super == super && !held.capsLock;
}

constexpr std::uint16_t rightSuper = 126;
constexpr std::uint16_t rightControl = 97;

}  // namespace

DesktopKeyRole viewerHotkey(int key, DesktopModifiers modifiers) {
  if (!exactly(modifiers, false, true, true, false)) return DesktopKeyRole::remote;
  if (key == Qt::Key_G) return DesktopKeyRole::toggleGamingMode;
  if (key == Qt::Key_S) return DesktopKeyRole::toggleStatsHud;
  return DesktopKeyRole::remote;
}

DesktopKeyRole localShortcut(int key, DesktopModifiers modifiers) {
  if (exactly(modifiers, false, false, false, true)) {
    if (key == Qt::Key_Q) return DesktopKeyRole::quit;
    if (key == Qt::Key_Comma) return DesktopKeyRole::settings;
  }
  if (exactly(modifiers, false, true, false, true) && key == Qt::Key_F) return DesktopKeyRole::fullScreen;
  if (exactly(modifiers, false, false, false, false) && key == Qt::Key_F11) return DesktopKeyRole::fullScreen;
  return DesktopKeyRole::remote;
}

std::optional<std::uint16_t> evdevForKeycode(std::uint32_t keycode, bool smartSuperToCtrl) {
  // Checked before the cast, which would wrap: 65574 would become 38 and stand for another key.
  if (keycode > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  std::optional<std::uint16_t> code = KeyCodeTable::wireKeyCodeToEvdev(static_cast<std::uint16_t>(keycode));
  if (!code) return std::nullopt;
  // The swap comes after the lookup and keeps the side, so a code of 126 goes out as 97.
  if (smartSuperToCtrl && *code == keytable::leftMeta) return keytable::leftCtrl;
  if (smartSuperToCtrl && *code == rightSuper) return rightControl;
  return code;
}

}  // namespace varnox
