/*
 * Paints the small shared widgets by hand and colours label text. Text colour goes through the
 * widget's palette, so the call that first colours a label can also recolour it later. The switch
 * and the dot fix their size in the constructor and work out their shapes from the current
 * rectangle at each paint.
 */
#include "ui/common/PlainWidgets.hpp"

#include <QPainter>
#include <QPalette>

#include "ui/common/QtText.hpp"
#include "ui/common/Theme.hpp"

namespace varnox::ui {

QLabel* plainLabel(std::string_view text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(qtText(text));
  label->setFont(font);
  setTextColor(label, color);
  return label;
}

void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  // Given without a colour group, a role is set for the active, inactive and disabled states
  // alike, so a disabled widget keeps this colour too.
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::ButtonText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

SwitchButton::SwitchButton(const QString& label, QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setToolTip(label);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(sizeHint());
}

void SwitchButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // At 38 by 22 the track is 36 by 20 and the knob 16 wide: the knob starts at x 3 when off and at
  // 19 when on, 2 inside the track either way.
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  const double radius = track.height() / 2;
  QColor fill = isChecked() ? theme::color::green : theme::whiteLevel(0.28);
  if (!isEnabled()) fill = theme::withOpacity(fill, 0.4);
  painter.setBrush(fill);
  painter.drawRoundedRect(track, radius, radius);
  const double knob = track.height() - 4;
  const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
  painter.setBrush(isDown() ? theme::whiteLevel(0.85) : Qt::white);
  painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
  if (hasFocus()) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(theme::withOpacity(theme::color::blue, 0.8), 1.5));
    // Inset by half the 1.5 pen, so that the widget's edge does not clip the stroke.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), radius + 1, radius + 1);
  }
}

StatusDot::StatusDot(int diameter, QWidget* parent, int ring)
    : QWidget(parent), color_(theme::withOpacity(theme::color::gray, 0.5)), ring_(ring) {
  // The ring is added to the diameter: 8 with a ring of 3 gives 14 a side, and the dot itself
  // stays 8.
  setFixedSize(diameter + 2 * ring, diameter + 2 * ring);
  setAttribute(Qt::WA_TranslucentBackground);
}

void StatusDot::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  if (ring_ > 0) {
    painter.setBrush(theme::whiteLevel(0.06));
    painter.drawEllipse(rect());
  }
  painter.setBrush(color_);
  painter.drawEllipse(QRectF(rect()).adjusted(ring_, ring_, -ring_, -ring_));
}

}  // namespace varnox::ui
