#pragma once

#include <QColor>
#include <QFont>

class QApplication;

// The look shared by every window: the dark colour scheme, the named colours
// of the dark appearance and the type sizes. Sizes are given in points of the
// layout, which are the toolkit's logical pixels.
namespace varnox::ui::theme {

// Named colours of the dark appearance.
namespace color {
inline const QColor orange{0xFF, 0x9F, 0x0A};
inline const QColor red{0xFF, 0x45, 0x3A};
inline const QColor green{0x30, 0xD1, 0x58};
inline const QColor blue{0x0A, 0x84, 0xFF};
inline const QColor indigo{0x5E, 0x5C, 0xE6};
inline const QColor purple{0xBF, 0x5A, 0xF2};
inline const QColor cyan{0x64, 0xD2, 0xFF};
inline const QColor gray{0x8E, 0x8E, 0x93};
// Secondary text: a light grey at 60 %.
inline const QColor secondaryText{0xEB, 0xEB, 0xF5, 0x99};
}  // namespace color

// An opaque grey of the given white level (0 black, 1 white): sheets and
// cards 0.08, the dashboard's header band 0.05.
QColor whiteLevel(double level);
// The colour at the given opacity (0 to 1) of its own.
QColor withOpacity(const QColor& color, double opacity);

// Named sizes of the system font.
namespace size {
inline constexpr double caption = 10;
inline constexpr double footnote = 10;
inline constexpr double subheadline = 11;
inline constexpr double callout = 12;
inline constexpr double body = 13;
inline constexpr double headline = 13;
inline constexpr double title3 = 15;
inline constexpr double title2 = 17;
inline constexpr double title = 22;
}  // namespace size

enum class Weight { light, regular, medium, semibold, bold };
enum class Design { standard, monospaced };

// The system font at a size in layout points, fractions kept.
QFont font(double points, Weight weight = Weight::regular, Design design = Design::standard);

// The dark colour scheme on the whole application: the Fusion style with a
// dark palette, and the body font. Call once, after the application exists.
void applyDarkTheme(QApplication& application);

}  // namespace varnox::ui::theme
