#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

// The symbols of the session's surfaces, drawn by the program itself so that
// they look the same on every desktop and in screenshots. Each is named after
// the symbol the surface asks for.
namespace varnox::ui::session {

enum class SessionSymbol {
  wifiExclamationmark,
  lockShieldFill,
  gamecontrollerFill,
  speakerWave2Fill,
  speakerSlashFill,
  display2,
  arrowUpDoc,
  docOnClipboard,
  gaugeWithNeedle,
  arrowUpLeftAndArrowDownRight,
  sliderHorizontal3,
  xmark,
  checkmark,
};

// The symbol in one colour on a transparent square `points` a side, drawn
// for a screen of the given pixel ratio.
QPixmap sessionSymbolPixmap(SessionSymbol symbol, double points, const QColor& color, double pixelRatio = 1);
QIcon sessionSymbolIcon(SessionSymbol symbol, const QColor& color);

}  // namespace varnox::ui::session
