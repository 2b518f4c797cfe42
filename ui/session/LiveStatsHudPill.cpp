/*
 * Paints the live stream figures on one capsule and keeps them up to date. The constructor watches
 * three values of the controller, and a change in one of them leads to refresh(), which rebuilds
 * items_ through statsLine() and asks for a new layout and a repaint. sizeHint() and paintEvent()
 * both walk items_ with the same font, spacing and width cap, so the two must change together or
 * the drawn line no longer fits the widget.
 */
#include "ui/session/LiveStatsHudPill.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "platform/ui-bridge/ObservableBinding.hpp"
#include "ui/common/QtText.hpp"
#include "ui/common/Theme.hpp"
#include "ui/common/UiText.hpp"
#include "ui/session/FloatingSurface.hpp"
#include "viewer/session/SessionController.hpp"

namespace varnox::ui::session {
namespace {

constexpr double horizontalPadding = 10;
constexpr double verticalPadding = 5;
constexpr double spacing = 6;
// A figure (the tier comes from the host) is cut at this width.
constexpr double widestItem = 160;

QFont lineFont() { return theme::font(10.5, theme::Weight::semibold, theme::Design::monospaced); }

QColor itemColor(Tint tint) { return tint == Tint::plain ? theme::withOpacity(Qt::white, 0.88) : tintColor(tint); }

// The width an item takes both in the size hint and when drawn. A text 200 wide counts as 160 and
// is elided to that in paintEvent().
double itemWidth(const QFontMetricsF& metrics, const StatsItem& item) {
  return std::min(metrics.horizontalAdvance(qtText(item.text)), widestItem);
}

}  // namespace

LiveStatsHudPill::LiveStatsHudPill(std::shared_ptr<SessionController> controller, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
  setObjectName("liveStatsHudPill");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setFont(lineFont());
  platform::watch(
      this, [this] { refresh(); }, controller_->stats(), controller_->effectiveBitrateMbps(),
      controller_->gamingMode());
  refresh();
}

void LiveStatsHudPill::refresh() {
  items_ =
      statsLine(controller_->stats().get(), controller_->effectiveBitrateMbps().get(), controller_->gamingMode().get());
  // The size hint depends on items_, so the layout has to ask for it again. The repaint is
  // requested separately because new figures can leave the size unchanged.
  updateGeometry();
  update();
}

QSize LiveStatsHudPill::sizeHint() const {
  QFontMetricsF metrics(font());
  double width = horizontalPadding * 2;
  double separator = metrics.horizontalAdvance(qtText(ui::text::session::separator));
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) width += separator + spacing * 2;
    // Two items 50 and 30 wide with a separator of 6 give 20 + 50 + (6 + 12) + 30 = 118.
    width += itemWidth(metrics, items_[i]);
  }
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(metrics.height() + verticalPadding * 2))};
}

void LiveStatsHudPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintFloatingSurface(painter, QRectF(rect()), {0, 0.82, 0.6, 0.14});
  painter.setFont(font());
  QFontMetricsF metrics(font());
  const QString separator = qtText(ui::text::session::separator);
  double separatorWidth = metrics.horizontalAdvance(separator);
  double x = horizontalPadding;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) {
      painter.setPen(theme::withOpacity(itemColor(Tint::plain), 0.4));
      painter.drawText(QRectF(x + spacing, 0, separatorWidth, height()), Qt::AlignCenter, separator);
      x += separatorWidth + spacing * 2;
    }
    double width = itemWidth(metrics, items_[i]);
    QString text = metrics.elidedText(qtText(items_[i].text), Qt::ElideRight, width);
    painter.setPen(itemColor(items_[i].tint));
    // The extra unit of width only gives the text some slack; x advances by the plain width, so
    // the positions still add up to the size hint.
    painter.drawText(QRectF(x, 0, width + 1, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    x += width;
  }
}

}  // namespace varnox::ui::session
