/*
 * Turns the theme's layout points, grey levels and opacities into the toolkit's fonts and colours,
 * and dresses the whole application in them. Fonts depend on the primary screen's dots per inch at
 * the moment they are made, so they need a running application. The palette is built from the same
 * colour helpers that windows can call for themselves.
 */
#include "ui/common/Theme.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>
#include <algorithm>

namespace varnox::ui::theme {
namespace {

// The layout's points are logical pixels; a font's size is in typographic
// points, which the toolkit turns into pixels at the screen's logical dots
// per inch (96 on most desktops, where 12 layout points are 9 font points).
double logicalDpi() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    double dpi = screen->logicalDotsPerInchY();
    // A screen that reports no usable value is passed over too, which keeps the division in font
    // away from zero.
    if (dpi > 0) return dpi;
  }
  return 96.0;
}

QFont::Weight qtWeight(Weight weight) {
  switch (weight) {
    case Weight::light:
      return QFont::Light;
    case Weight::regular:
      return QFont::Normal;
    case Weight::medium:
      return QFont::Medium;
    case Weight::semibold:
      return QFont::DemiBold;
    case Weight::bold:
      return QFont::Bold;
  }
  return QFont::Normal;
}

}  // namespace

QColor whiteLevel(double level) {
  // The toolkit accepts colour parts from 0 to 1 only, so a level outside is pulled to the nearer
  // end.
  double clamped = std::clamp(level, 0.0, 1.0);
  return QColor::fromRgbF(static_cast<float>(clamped), static_cast<float>(clamped), static_cast<float>(clamped));
}

QColor withOpacity(const QColor& color, double opacity) {
  QColor result = color;
  // Multiplies the colour's own opacity and does not replace it: secondaryText, at 0.6, becomes
  // 0.3 when 0.5 is asked for.
  result.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0) * color.alphaF()));
  return result;
}

QFont font(double points, Weight weight, Design design) {
  QFont result = design == Design::monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
  // Layout points are pixels and 72 typographic points make an inch: at 96 dots per inch, 13
  // becomes 13 * 72 / 96 = 9.75. The fractional setter keeps the .75.
  result.setPointSizeF(points * 72.0 / logicalDpi());
  result.setWeight(qtWeight(weight));
  return result;
}

void applyDarkTheme(QApplication& application) {
  // The application takes ownership of the style object.
  application.setStyle(QStyleFactory::create("Fusion"));
  QPalette palette;
  const QColor text = whiteLevel(0.92);
  const QColor disabledText = withOpacity(text, 0.35);
  // Colours set without a group apply to the disabled state as well, so the dimmed ones further
  // down have to come after these.
  palette.setColor(QPalette::Window, whiteLevel(0.08));
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, whiteLevel(0.12));
  palette.setColor(QPalette::AlternateBase, whiteLevel(0.10));
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::PlaceholderText, withOpacity(text, 0.4));
  palette.setColor(QPalette::Button, whiteLevel(0.18));
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::BrightText, Qt::white);
  palette.setColor(QPalette::ToolTipBase, whiteLevel(0.16));
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Highlight, color::blue);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, color::blue);
  palette.setColor(QPalette::Light, whiteLevel(0.26));
  palette.setColor(QPalette::Midlight, whiteLevel(0.2));
  palette.setColor(QPalette::Mid, whiteLevel(0.14));
  palette.setColor(QPalette::Dark, whiteLevel(0.05));
  palette.setColor(QPalette::Shadow, Qt::black);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, disabledText);
  }
  palette.setColor(QPalette::Disabled, QPalette::Button, whiteLevel(0.12));
  application.setPalette(palette);
  // The default for widgets without a font of their own; font above also starts from it for the
  // standard design, then replaces size and weight.
  application.setFont(font(size::body));
  // The style's own scroll bars are light on every dark window.
  application.setStyleSheet(QStringLiteral(
      "QScrollBar:vertical{background:transparent;width:10px;margin:2px 1px;}"
      "QScrollBar:horizontal{background:transparent;height:10px;margin:1px 2px;}"
      "QScrollBar::handle{background:rgba(255,255,255,0.22);border-radius:4px;min-height:28px;min-width:28px;}"
      "QScrollBar::handle:hover{background:rgba(255,255,255,0.34);}"
      "QScrollBar::add-line,QScrollBar::sub-line{width:0;height:0;}"
      "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}"));
}

}  // namespace varnox::ui::theme
