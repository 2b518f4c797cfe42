#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// Icons drawn by the program itself, so that they look the same on every
// desktop and in screenshots, named after the symbols the windows ask for.
namespace varnox::ui {

enum class Symbol {
  display,   // one monitor: this computer, idle
  display2,  // two monitors: a viewer is being served; switching monitors
};

// The symbol drawn in one colour on a transparent square of `pixels` a side.
QPixmap symbolPixmap(Symbol symbol, int pixels, const QColor& color);
// The symbol at the sizes menus, trays and tool buttons ask for.
QIcon symbolIcon(Symbol symbol, const QColor& color);

}  // namespace varnox::ui
