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
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::ButtonText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

StatusDot::StatusDot(int diameter, QWidget* parent, int ring)
    : QWidget(parent), color_(theme::withOpacity(theme::color::gray, 0.5)), ring_(ring) {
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
