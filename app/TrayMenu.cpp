/*
 * Renders menu lines as Qt actions and keeps the tray icon and its menu in step with the program's
 * state. Each rebuild reads the state once, derives both the lines and the icon from that
 * snapshot, and replaces the whole menu. A chosen line goes back out through the act callback.
 */
#include "app/TrayMenu.hpp"

#include <QCursor>

#include "ui/common/QtText.hpp"
#include "ui/common/SymbolIcons.hpp"
#include "ui/common/Theme.hpp"

namespace varnox::app {
namespace {

using Kind = TrayMenuLine::Kind;
namespace theme = ui::theme;

}  // namespace

void fillTrayMenu(QMenu& menu, const std::vector<TrayMenuLine>& lines,
                  const std::function<void(TrayAction, bool checked)>& act) {
  menu.clear();
  for (const TrayMenuLine& line : lines) {
    if (line.kind == Kind::separator) {
      menu.addSeparator();
      continue;
    }
    // A menu takes the text after a tab as the column of keys.
    QString label = ui::qtActionText(line.text);
    if (!line.keys.empty()) label += '\t' + ui::qtText(line.keys);
    QAction* action = menu.addAction(label);
    switch (line.kind) {
      case Kind::header:
        action->setEnabled(false);
        action->setFont(theme::font(theme::size::headline, theme::Weight::semibold));
        break;
      case Kind::caption:
        action->setEnabled(false);
        action->setFont(theme::font(theme::size::caption));
        break;
      case Kind::text:
        action->setEnabled(false);
        break;
      case Kind::toggle:
        action->setCheckable(true);
        // setChecked() does not emit triggered, so filling the menu never calls act.
        action->setChecked(line.checked);
        break;
      case Kind::button:
      case Kind::separator:
        break;
    }
    if (line.action != TrayAction::none) {
      // Captures copies, since the lines may be a temporary, as they are in rebuild(). For a line
      // that is not checkable, checked arrives as false.
      QObject::connect(action, &QAction::triggered, &menu,
                       [act, which = line.action](bool checked) { act(which, checked); });
    }
  }
}

TrayMenu::TrayMenu(Read read, Act act) : read_(std::move(read)), act_(std::move(act)) {
  icon_.setContextMenu(&menu_);
  // Refreshes just before the menu appears, which covers state that changed without a call to
  // rebuild().
  QObject::connect(&menu_, &QMenu::aboutToShow, &menu_, [this] { rebuild(); });
  // The tray shows the menu for a secondary click by itself; a primary click
  // opens it too, as a menu-bar item does.
  QObject::connect(&icon_, &QSystemTrayIcon::activated, &menu_, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger && !menu_.isVisible()) menu_.popup(QCursor::pos());
  });
  // Fills the menu and sets the icon before show() can be called. It runs read_ inside the
  // constructor, so whatever that uses must be ready by then.
  rebuild();
}

void TrayMenu::rebuild() {
  TrayMenuState state = read_();
  fillTrayMenu(menu_, trayMenuLines(state), act_);
  icon_.setIcon(ui::symbolTileIcon(trayIconSymbol(state)));
}

}  // namespace varnox::app
