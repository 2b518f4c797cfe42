/*
 * A repeating timer advances a step counter and repaints, and the painting turns that counter into
 * a ring of fading spokes. The timer runs between show and hide, so a hidden spinner causes no
 * wake-ups.
 */
#include "ui/session/Spinner.hpp"

#include <QPainter>
#include <QTimerEvent>

#include "ui/common/Theme.hpp"

namespace varnox::ui::session {

Spinner::Spinner(int side, QWidget* parent) : QWidget(parent) {
  setFixedSize(side, side);
  setAttribute(Qt::WA_TranslucentBackground);
}

void Spinner::setColor(const QColor& color) {
  color_ = color;
  update();
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double side = std::min(width(), height());
  painter.translate(width() / 2.0, height() / 2.0);
  QPen pen;
  pen.setWidthF(side * 0.09);
  pen.setCapStyle(Qt::RoundCap);
  for (int spoke = 0; spoke < spokes; ++spoke) {
    // The spoke at the current step is brightest, those behind it fade.
    int behind = (step_ - spoke + spokes) % spokes;
    // Opacity falls from 1.0 at the current spoke to 1 - 11 * 0.07 = 0.23 at the one just ahead of
    // it.
    pen.setColor(theme::withOpacity(color_, 1.0 - behind * 0.07));
    painter.setPen(pen);
    painter.save();
    painter.rotate(spoke * 360.0 / spokes);
    painter.drawLine(QPointF(0, -side * 0.24), QPointF(0, -side * 0.44));
    painter.restore();
  }
}

void Spinner::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_.timerId()) return QWidget::timerEvent(event);
  step_ = (step_ + 1) % spokes;
  update();
}

void Spinner::showEvent(QShowEvent* event) {
  // Twelve steps of 80 ms make one turn in 0.96 s.
  timer_.start(80, this);
  QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent* event) {
  timer_.stop();
  QWidget::hideEvent(event);
}

}  // namespace varnox::ui::session
