#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <string_view>

// Icons drawn by the program itself, so that they look the same on every
// desktop and in screenshots and need no glyph a font may lack, named after
// the symbols the windows ask for.
namespace varnox::ui {

enum class Symbol {
  display,   // one monitor: this computer, idle
  display2,  // two monitors: a viewer is being served; the brand
  laptopcomputer,
  desktopcomputer,
  pc,  // a tower beside its monitor
  ipad,
  iphone,
  gearshape,
  ellipsisCircle,
  arrowDownCircle,
  arrowDownCircleFill,
  infoCircleFill,
  arrowClockwise,
  person2Wave2,  // two people between waves: devices that find each other
  checkmarkCircleFill,
  exclamationmarkTriangleFill,
  plusCircle,
  qrcode,
  keyHorizontal,
  lockShieldFill,
  lockOpen,
  pencil,
  trash,
};

// The symbol drawn in one colour on a transparent square of `pixels` a side.
QPixmap symbolPixmap(Symbol symbol, int pixels, const QColor& color);
// The same, `points` a side on a screen of the given pixel ratio.
QPixmap symbolPixmap(Symbol symbol, double points, const QColor& color, double pixelRatio);
// A button's symbol `points` a side, set `gap` points before its caption:
// a styled button draws its caption right against its icon.
void setButtonSymbol(QAbstractButton* button, Symbol symbol, const QColor& color, int points, int gap);
// The symbol at the sizes menus, trays and tool buttons ask for.
QIcon symbolIcon(Symbol symbol, const QColor& color);
// The program's own icon for trays and window lists: the symbol in white on
// the brand's blue-to-indigo tile, which reads on light panels and dark ones.
QIcon symbolTileIcon(Symbol symbol);
// The symbol a cloud device names for its kind (CloudDevice::sfSymbol).
Symbol deviceSymbol(std::string_view name);

}  // namespace varnox::ui
