/*
 * Draws the control pill's parts: symbol buttons, text buttons, the tier chip, the shadow and the
 * divider. Each widget keeps a little state of its own, and setters that change it request a
 * repaint, plus a new layout where the size hint depends on it. The buttons leave clicking to
 * QAbstractButton and supply only the look, fading their colour while pressed. Text widths are
 * measured in sizeHint() with the same paddings that paintEvent() uses, so a padding changed in
 * one has to change in the other.
 */
#include "ui/session/PillControls.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/common/Theme.hpp"
#include "ui/session/FloatingSurface.hpp"

namespace varnox::ui::session {
namespace {

// A tier text may come from any host: the chip shows at most this much of it.
constexpr double longestTier = 120;
constexpr double symbolPoints = 12.5;

}  // namespace

PillIconButton::PillIconButton(SessionSymbol symbol, const QColor& tint, const QString& help, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), tint_(tint) {
  setToolTip(help);
  setFixedSize(26, 24);
  setCursor(Qt::PointingHandCursor);
  // A click must not take the keyboard focus away from the widget that holds it.
  setFocusPolicy(Qt::NoFocus);
}

void PillIconButton::setSymbol(SessionSymbol symbol) {
  if (symbol_ == symbol) return;
  symbol_ = symbol;
  update();
}

void PillIconButton::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  update();
}

void PillIconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (active_) paintCapsule(painter, QRectF(rect()), theme::withOpacity(tint_, 0.22));
  QColor color = active_ ? tint_ : theme::withOpacity(Qt::white, 0.82);
  if (isDown()) color = theme::withOpacity(color, 0.6);
  double ratio = devicePixelRatioF();
  // The pixmap is requested a quarter larger than the nominal symbol size: 12.5 * 1.25 = 15.625.
  QPixmap symbol = sessionSymbolPixmap(symbol_, symbolPoints * 1.25, color, ratio);
  // Pixmap sizes count device pixels, the widget's own size does not. At a ratio of 2 a pixmap of
  // 32 pixels is 16 wide here and starts at (26 - 16) / 2 = 5 from the left.
  QSizeF size = QSizeF(symbol.size()) / ratio;
  painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), symbol);
}

PillTextButton::PillTextButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PillTextButton::setLook(const QString& text, const Look& look) {
  setText(text);
  look_ = look;
  setFont(look.font);
  // Text, font, paddings and symbol all feed sizeHint(), so a new look needs a new layout as well
  // as a repaint.
  updateGeometry();
  update();
}

QSize PillTextButton::sizeHint() const {
  QFontMetricsF metrics(look_.font);
  double width = metrics.horizontalAdvance(text()) + look_.horizontalPadding * 2;
  // The symbol's slot is its nominal size plus the gap of 4, the same step paintEvent() takes
  // before the text. A text 60 wide with a padding of 8 and a symbol of 10 gives 60 + 16 + 14 =
  // 90.
  if (look_.symbol) width += look_.symbolPoints + 4;
  double height = std::max(metrics.height(), look_.symbol ? look_.symbolPoints : 0.0) + look_.verticalPadding * 2;
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void PillTextButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintCapsule(painter, QRectF(rect()), look_.capsule);
  QColor color = isDown() ? theme::withOpacity(look_.text, 0.6) : look_.text;
  double x = look_.horizontalPadding;
  if (look_.symbol) {
    double ratio = devicePixelRatioF();
    QPixmap symbol = sessionSymbolPixmap(*look_.symbol, look_.symbolPoints * 1.3, color, ratio);
    double side = symbol.width() / ratio;
    // The pixmap is larger than its slot, so it is centred over the slot and hangs out evenly on
    // both sides. One 13 wide over a slot of 10 starts 1.5 to the left of x; the text position
    // still follows the slot.
    painter.drawPixmap(QPointF(x - (side - look_.symbolPoints) / 2, (height() - side) / 2), symbol);
    x += look_.symbolPoints + 4;
  }
  painter.setPen(color);
  painter.setFont(look_.font);
  painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

TierChip::TierChip(QWidget* parent) : QWidget(parent) {
  setFont(theme::font(9.5, theme::Weight::bold));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TierChip::setTier(const QString& tier, const QColor& color) {
  if (tier_ == tier && color_ == color) return;
  tier_ = tier;
  color_ = color;
  updateGeometry();
  update();
}

QSize TierChip::sizeHint() const {
  QFontMetricsF metrics(font());
  // With 6 of padding on each side, the hint's width stays at 132 or below, however long the tier
  // is.
  double text = std::min(metrics.horizontalAdvance(tier_), longestTier);
  return {static_cast<int>(std::ceil(text + 12)), static_cast<int>(std::ceil(metrics.height() + 4))};
}

void TierChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintCapsule(painter, QRectF(rect()), theme::withOpacity(color_, 0.2));
  painter.setPen(color_);
  painter.setFont(font());
  QFontMetricsF metrics(font());
  // Elides to the width the widget really has, which covers a capped tier as well as a chip given
  // less room than its hint.
  QString shown = metrics.elidedText(tier_, Qt::ElideRight, width() - 12);
  painter.drawText(QRectF(6, 0, width() - 12, height()), Qt::AlignCenter | Qt::TextSingleLine, shown);
}

PillShadow::PillShadow(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
}

void PillShadow::follow(const QRect& shape) {
  // How far the shadow can spread past the shape: 14 + 4 = 18. The same margin is used on all four
  // sides although the offset is vertical only.
  const int reach = static_cast<int>(std::ceil(radius + offsetY));
  QRect area = shape.adjusted(-reach, -reach, reach, reach);
  // Kept in the shadow widget's own coordinates for painting. A shape at (100, 50) gives an area
  // starting at (82, 32), so the shape is stored at (18, 18).
  shape_ = QRectF(shape.translated(-area.topLeft()));
  if (geometry() != area) setGeometry(area);
  update();
}

void PillShadow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintSoftShadow(painter, shape_, radius, offsetY, opacity);
}

PillDivider::PillDivider(QWidget* parent) : QWidget(parent) { setFixedSize(1, 14); }

void PillDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), theme::withOpacity(Qt::white, 0.22));
}

}  // namespace varnox::ui::session
