#pragma once

#include <QMenu>
#include <QSystemTrayIcon>
#include <functional>
#include <vector>

#include "app/TrayMenuModel.hpp"

namespace varnox::app {

// Puts the lines into the menu, replacing what it held; choosing a line
// calls `act` with its action and, for a toggle, its new state.
void fillTrayMenu(QMenu& menu, const std::vector<TrayMenuLine>& lines,
                  const std::function<void(TrayAction, bool checked)>& act);

// The tray icon with its menu, opened by a primary or a secondary click and
// rebuilt from a fresh read of the state each time it opens and whenever the
// state changes (rebuild).
class TrayMenu {
 public:
  using Read = std::function<TrayMenuState()>;
  using Act = std::function<void(TrayAction, bool checked)>;

  TrayMenu(Read read, Act act);

  void rebuild();
  void show() { icon_.show(); }

  QMenu& menu() { return menu_; }
  QSystemTrayIcon& icon() { return icon_; }

 private:
  Read read_;
  Act act_;
  QMenu menu_;
  QSystemTrayIcon icon_;
};

}  // namespace varnox::app
