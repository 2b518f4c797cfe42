#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/common/SymbolIcons.hpp"

namespace varnox::app {

// What the tray menu shows, read from the host server and the permission
// state each time the menu is built.
struct TrayMenuState {
  bool isListening = false;
  std::optional<std::string> activeClientName;
  std::string activeResolutionText;
  std::string hostFingerprint;
  // The PIN of an open pairing window.
  std::optional<std::string> pairingPin;
  bool launchAtLoginEnabled = false;
};

enum class TrayAction {
  none,
  disconnectActiveClient,
  remoteAccess,
  launchAtLogin,
  openWindow,
  generatePairingPin,
  openSettings,
  quit,
};

// One line of the menu, top to bottom.
struct TrayMenuLine {
  enum class Kind {
    header,   // the headline, no action
    caption,  // the line under it, no action
    button,
    toggle,  // a check box showing `checked`
    text,    // a line without an action
    separator,
  };

  Kind kind = Kind::separator;
  std::string text;
  TrayAction action = TrayAction::none;
  bool checked = false;
  // The keys of the command, as the menu shows them.
  std::string keys;

  bool operator==(const TrayMenuLine&) const = default;
};

// The whole menu for a state.
std::vector<TrayMenuLine> trayMenuLines(const TrayMenuState& state);
// The tray's icon: two monitors while a viewer is being served.
ui::Symbol trayIconSymbol(const TrayMenuState& state);

}  // namespace varnox::app
