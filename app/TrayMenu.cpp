#include "app/TrayMenu.hpp"

#include "ui/common/QtText.hpp"
#include "ui/common/SymbolIcons.hpp"
#include "ui/common/Theme.hpp"

namespace varnox::app {
namespace {

using Kind = TrayMenuLine::Kind;
namespace theme = ui::theme;

// Tray panels are dark on most desktops; a light grey reads on light ones too.
const QColor iconColor(0xE8, 0xE8, 0xEC);

}  // namespace

void fillTrayMenu(QMenu& menu, const std::vector<TrayMenuLine>& lines,
                  const std::function<void(TrayAction, bool checked)>& act) {
  menu.clear();
  for (const TrayMenuLine& line : lines) {
    if (line.kind == Kind::separator) {
      menu.addSeparator();
      continue;
    }
    // A menu takes the text after a tab as the column of keys; "&" would mark a mnemonic.
    QString label = ui::qtText(line.text).replace('&', "&&");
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
        action->setChecked(line.checked);
        break;
      case Kind::button:
      case Kind::separator:
        break;
    }
    if (line.action != TrayAction::none) {
      QObject::connect(action, &QAction::triggered, &menu,
                       [act, which = line.action](bool checked) { act(which, checked); });
    }
  }
}

TrayMenu::TrayMenu(Read read, Act act) : read_(std::move(read)), act_(std::move(act)) {
  icon_.setContextMenu(&menu_);
  QObject::connect(&menu_, &QMenu::aboutToShow, &menu_, [this] { rebuild(); });
  rebuild();
}

void TrayMenu::rebuild() {
  TrayMenuState state = read_();
  fillTrayMenu(menu_, trayMenuLines(state), act_);
  icon_.setIcon(ui::symbolIcon(trayIconSymbol(state), iconColor));
}

}  // namespace varnox::app
