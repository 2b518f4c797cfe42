/*
 * Shows the stream settings in a popup with an arrow that points at the widget it was opened from.
 * place sizes the window, sets it below the anchor and stores in arrowX_ where paintEvent draws
 * the tip, so it has to run before the popover is shown. Closing deletes the window and, through
 * hideEvent, clears the controller's showSettingsPopover flag.
 */
#include "ui/session/SettingsPopoverWindow.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/common/Theme.hpp"
#include "ui/session/StreamSettingsPopover.hpp"
#include "viewer/session/SessionController.hpp"

namespace varnox::ui {
namespace {

constexpr double cornerRadius = 12;

}  // namespace

SettingsPopoverWindow::SettingsPopoverWindow(std::shared_ptr<SessionController> controller, QWidget* anchor)
    : QWidget(anchor, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      controller_(std::move(controller)),
      anchor_(anchor) {
  setObjectName("settingsPopoverWindow");
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  // The top margin keeps the content out of the strip where the arrow is drawn.
  layout->setContentsMargins(0, arrowHeight, 0, 0);
  content_ = new StreamSettingsPopover(controller_, this);
  layout->addWidget(content_);
}

void SettingsPopoverWindow::place() {
  // First, because the centring and both limits below use the final width.
  adjustSize();
  if (!anchor_) return;
  QPoint tip = anchor_->mapToGlobal(QPoint(anchor_->width() / 2, anchor_->height()));
  int x = tip.x() - width() / 2;
  if (QScreen* screen = anchor_->screen()) {
    QRect area = screen->availableGeometry();
    // Keeps 4 pixels to the screen's edges. The inner max stops the upper limit from falling below
    // the lower one when the popover is wider than the screen, which std::clamp does not allow.
    x = std::clamp(x, area.left() + 4, std::max(area.left() + 4, area.right() - width() - 4));
  }
  // The arrow keeps pointing at the anchor after the window was pushed aside: a tip at 1850 with x
  // moved to 1615 gives 235. The limits keep its base off the rounded corners.
  arrowX_ = std::clamp(tip.x() - x, static_cast<int>(cornerRadius) + arrowHeight,
                       width() - static_cast<int>(cornerRadius) - arrowHeight);
  move(x, tip.y() + 2);
}

void SettingsPopoverWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the outline, 1 wide, on whole pixels. The arrow's base lies half a
  // unit inside the body, so the united shape has no line between them.
  QRectF body(0.5, arrowHeight + 0.5, width() - 1, height() - arrowHeight - 1);
  QPainterPath shape;
  shape.addRoundedRect(body, cornerRadius, cornerRadius);
  QPainterPath arrow;
  arrow.moveTo(arrowX_ - arrowHeight, arrowHeight + 1);
  arrow.lineTo(arrowX_, 0.5);
  arrow.lineTo(arrowX_ + arrowHeight, arrowHeight + 1);
  arrow.closeSubpath();
  shape = shape.united(arrow);
  painter.setPen(QPen(theme::withOpacity(Qt::white, 0.16), 1));
  painter.setBrush(theme::whiteLevel(0.14));
  painter.drawPath(shape);
}

void SettingsPopoverWindow::mousePressEvent(QMouseEvent* event) {
  // The press that closes the popover is not handed on to the button
  // under it when that button is the one that opens it.
  bool onAnchor = false;
  if (anchor_) {
    QPoint local = anchor_->mapFromGlobal(event->globalPosition().toPoint());
    onAnchor = anchor_->rect().contains(local);
  }
  // Has to be set before the base handler, which closes a popup on a press outside it. It is
  // written at each press, so an earlier value does not linger.
  setAttribute(Qt::WA_NoMouseReplay, onAnchor);
  QWidget::mousePressEvent(event);
}

void SettingsPopoverWindow::hideEvent(QHideEvent* event) {
  // Hiding is the common end of the ways the popover can close, so the flag follows them all from
  // here.
  controller_->showSettingsPopover().set(false);
  QWidget::hideEvent(event);
}

}  // namespace varnox::ui
