/*
 * Decides from a snapshot of the state which lines the tray menu has, in what order, and which
 * icon goes with them. The result is plain data without widgets: the menu code turns it into
 * actions, and the action stored on a line is what choosing it sends back.
 */
#include "app/TrayMenuModel.hpp"

#include "ui/common/UiText.hpp"

namespace varnox::app {
namespace {

namespace text = ui::text::tray;
using Kind = TrayMenuLine::Kind;

TrayMenuLine line(Kind kind, std::string_view label, TrayAction action = TrayAction::none, bool checked = false,
                  std::string_view keys = {}) {
  return TrayMenuLine{kind, std::string(label), action, checked, std::string(keys)};
}

// A default TrayMenuLine already is a separator without an action.
TrayMenuLine separator() { return TrayMenuLine{}; }

}  // namespace

// With no client and no PIN this gives 11 lines. A client adds the disconnect button, and a PIN
// adds a separator and a text line, so both together give 14; positions in the list are therefore
// not fixed.
std::vector<TrayMenuLine> trayMenuLines(const TrayMenuState& state) {
  std::vector<TrayMenuLine> lines;
  lines.push_back(line(Kind::header, state.isListening ? text::headerListening : text::headerPaused));
  // Tests whether a name is present, not what it holds: a client with an empty name still counts
  // as being served.
  lines.push_back(line(Kind::caption, state.activeClientName
                                          ? text::streamingTo(*state.activeClientName, state.activeResolutionText)
                                          : text::hostKey(state.hostFingerprint)));
  if (state.activeClientName) {
    lines.push_back(line(Kind::button, text::disconnectActiveClient, TrayAction::disconnectActiveClient));
  }
  lines.push_back(separator());
  lines.push_back(line(Kind::toggle, text::allowRemoteAccess, TrayAction::remoteAccess, state.isListening));
  lines.push_back(line(Kind::toggle, text::launchAtLogin, TrayAction::launchAtLogin, state.launchAtLoginEnabled));
  if (state.pairingPin) {
    lines.push_back(separator());
    lines.push_back(line(Kind::text, text::pairingPin(*state.pairingPin)));
  }
  lines.push_back(separator());
  lines.push_back(line(Kind::button, text::openWindow, TrayAction::openWindow));
  lines.push_back(line(Kind::button, text::generatePairingPin, TrayAction::generatePairingPin));
  lines.push_back(line(Kind::button, text::settings, TrayAction::openSettings, false, text::settingsKeys));
  lines.push_back(separator());
  lines.push_back(line(Kind::button, text::quit, TrayAction::quit, false, text::quitKeys));
  return lines;
}

ui::Symbol trayIconSymbol(const TrayMenuState& state) {
  return state.activeClientName ? ui::Symbol::display2 : ui::Symbol::display;
}

}  // namespace varnox::app
