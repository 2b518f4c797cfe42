/*
 * Draws each listed symbol in white on a transparent square, counts its covered pixels and
 * compares its bytes with those of the symbols before it. The same pictures are laid out on one
 * dark sheet, which is saved for people to look at.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <set>

#include "tests/ui/common/QtTestApplication.hpp"
#include "tests/ui/common/Screenshots.hpp"
#include "ui/common/SymbolIcons.hpp"

namespace varnox::test {
namespace {

// A new symbol is tested once it is added here by hand. The sheet below has 6 by 4 cells, room for
// 24.
constexpr ui::Symbol every[] = {
    ui::Symbol::display,
    ui::Symbol::display2,
    ui::Symbol::laptopcomputer,
    ui::Symbol::desktopcomputer,
    ui::Symbol::pc,
    ui::Symbol::ipad,
    ui::Symbol::iphone,
    ui::Symbol::gearshape,
    ui::Symbol::ellipsisCircle,
    ui::Symbol::arrowDownCircle,
    ui::Symbol::arrowDownCircleFill,
    ui::Symbol::infoCircleFill,
    ui::Symbol::arrowClockwise,
    ui::Symbol::person2Wave2,
    ui::Symbol::checkmarkCircleFill,
    ui::Symbol::exclamationmarkTriangleFill,
    ui::Symbol::plusCircle,
    ui::Symbol::qrcode,
    ui::Symbol::keyHorizontal,
    ui::Symbol::lockShieldFill,
    ui::Symbol::lockOpen,
    ui::Symbol::pencil,
    ui::Symbol::trash,
};

// Drawn, a symbol covers a fair part of its square, stays inside it and
// looks like no other: a shape, not a glyph some font may lack.
TEST(SymbolIconsTest, EverySymbolIsAShapeOfItsOwnInsideItsSquare) {
  // Qt needs its application object before a pixmap can be made.
  qtTestApplication();
  constexpr int side = 48;
  QImage sheet(side * 6, side * 4, QImage::Format_ARGB32);
  sheet.fill(QColor(20, 20, 24));
  QPainter painter(&sheet);
  std::set<QByteArray> seen;
  int index = 0;
  for (ui::Symbol symbol : every) {
    // One fixed format gives pictures of equal size and layout, so their raw bytes can be
    // compared.
    QImage drawn = ui::symbolPixmap(symbol, side, Qt::white).toImage().convertToFormat(QImage::Format_ARGB32);
    int inked = 0;
    int onEdge = 0;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        if (qAlpha(drawn.pixel(x, y)) < 128) continue;
        ++inked;
        if (x == 0 || y == 0 || x == side - 1 || y == side - 1) ++onEdge;
      }
    }
    // 48 * 48 / 25 is 92 in whole numbers, so at least 93 pixels must be half opaque or more.
    EXPECT_GT(inked, side * side / 25) << "symbol " << index;
    // Touching the border is allowed: up to 47 of its 188 pixels may be covered.
    EXPECT_LT(onEdge, side) << "symbol " << index << " runs off its square";
    EXPECT_TRUE(seen.insert(QByteArray(reinterpret_cast<const char*>(drawn.constBits()), drawn.sizeInBytes())).second)
        << "symbol " << index << " looks like another";
    painter.drawImage((index % 6) * side, (index / 6) * side, drawn);
    ++index;
  }
  painter.end();
  saveScreenshot(QPixmap::fromImage(sheet), "symbols");
}

}  // namespace
}  // namespace varnox::test
