#pragma once

#include <QColor>
#include <QPixmap>

// The symbols of the account and pairing sheets, drawn by the program itself
// so that they look the same on every desktop and in screenshots.
namespace varnox::ui {

enum class SheetSymbol {
  closeCircle,       // a filled circle with a cross cut out: closes a sheet
  appleLogo,         // a plain apple: the Apple sign-in
  googleLetter,      // a filled circle with a "G" cut out: the Google sign-in
  personCircle,      // a filled circle with a person cut out: the user
  dot,               // a filled circle: the live-connection badge
  checkmarkCircle,   // a filled circle with a tick cut out: a linked method
  dashedCircle,      // a dashed ring: a method not linked
  clockExclamation,  // a clock with an exclamation badge: an expired PIN
};

// The symbol in one colour on a transparent square `points` a side, drawn
// for the given device pixel ratio.
QPixmap sheetSymbol(SheetSymbol symbol, double points, const QColor& color, double devicePixelRatio = 2.0);

}  // namespace varnox::ui
