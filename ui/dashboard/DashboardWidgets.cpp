#include "ui/dashboard/DashboardWidgets.hpp"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "ui/common/QtText.hpp"
#include "ui/common/SymbolIcons.hpp"

namespace varnox::ui::dashboard {
namespace {

QString rgba(const QColor& color) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(QString::number(color.alphaF(), 'f', 3));
}

}  // namespace

QColor toneColor(Tone tone) {
  switch (tone) {
    case Tone::green:
      return theme::color::green;
    case Tone::orange:
      return theme::color::orange;
    case Tone::grey:
      return theme::withOpacity(theme::color::gray, 0.5);
  }
  return theme::color::gray;
}

PlainLabel::PlainLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void PlainLabel::setPlainText(std::string_view text) {
  QString full = qtText(text);
  // One line: a line break in a name would otherwise grow the card.
  full.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  if (full == full_ && !full.isEmpty()) return;
  full_ = full;
  clip();
}

QSize PlainLabel::minimumSizeHint() const { return QSize(0, fontMetrics().height()); }

QSize PlainLabel::sizeHint() const {
  // Wide enough for a usual name; a long one is clipped, never widens the window.
  int width = std::min(fontMetrics().horizontalAdvance(full_), 480);
  return QSize(width + 2, fontMetrics().height());
}

void PlainLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  clip();
}

void PlainLabel::clip() {
  QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, std::max(width(), 1));
  setText(shown);
  setToolTip(shown == full_ ? QString() : full_);
  updateGeometry();
}

Panel::Panel(QColor fill, QColor border, double radius, QWidget* parent)
    : QWidget(parent), fill_(fill), border_(border), radius_(radius) {}

void Panel::setColors(QColor fill, QColor border) {
  fill_ = fill;
  border_ = border;
  update();
}

void Panel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(border_.alpha() == 0 ? QPen(Qt::NoPen) : QPen(border_, 0.8));
  painter.setBrush(fill_);
  painter.drawRoundedRect(frame, radius_, radius_);
}

IconTile::IconTile(int side, QWidget* parent) : QWidget(parent) {
  setFixedSize(side, side);
  fill_ = theme::withOpacity(Qt::white, 0.07);
  symbol_ = theme::color::secondaryText;
}

void IconTile::setLook(QColor fill, QColor symbol, bool gradient) {
  fill_ = fill;
  symbol_ = symbol;
  gradient_ = gradient;
  update();
}

void IconTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  if (gradient_) {
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, theme::color::blue);
    gradient.setColorAt(1, theme::color::indigo);
    painter.setBrush(gradient);
  } else {
    painter.setBrush(fill_);
  }
  painter.drawRoundedRect(QRectF(rect()), width() * 0.29, width() * 0.29);
  int symbol = width() * 46 / 100;
  painter.drawPixmap((width() - symbol) / 2, (height() - symbol) / 2, symbolPixmap(Symbol::display, symbol, symbol_));
}

QPixmap lockPixmap(int pixels, const QColor& color) {
  QPixmap pixmap(pixels, pixels);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const double unit = pixels;
  painter.setPen(QPen(color, unit * 0.12));
  painter.setBrush(Qt::NoBrush);
  painter.drawArc(QRectF(unit * 0.28, unit * 0.08, unit * 0.44, unit * 0.5), 0, 180 * 16);
  painter.drawLine(QPointF(unit * 0.28, unit * 0.33), QPointF(unit * 0.28, unit * 0.45));
  painter.drawLine(QPointF(unit * 0.72, unit * 0.33), QPointF(unit * 0.72, unit * 0.45));
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawRoundedRect(QRectF(unit * 0.16, unit * 0.42, unit * 0.68, unit * 0.5), unit * 0.1, unit * 0.1);
  return pixmap;
}

void styleButton(QWidget* button, ButtonLook look, double points) {
  button->setFont(theme::font(points, look == ButtonLook::prominent ? theme::Weight::semibold : theme::Weight::medium));
  QString sheet;
  switch (look) {
    case ButtonLook::prominent:
      sheet =
          QStringLiteral(
              "QPushButton{background:%1;color:white;border:none;border-radius:6px;padding:4px 12px;}"
              "QPushButton:disabled{background:%2;color:%3;}")
              .arg(rgba(theme::color::blue), rgba(theme::whiteLevel(0.2)), rgba(theme::withOpacity(Qt::white, 0.35)));
      break;
    case ButtonLook::bordered:
      sheet = QStringLiteral(
                  "QPushButton,QToolButton{background:%1;color:%2;border:1px solid %3;border-radius:6px;padding:3px "
                  "10px;}QPushButton:disabled{color:%4;}")
                  .arg(rgba(theme::whiteLevel(0.16)), rgba(theme::whiteLevel(0.92)), rgba(theme::whiteLevel(0.24)),
                       rgba(theme::withOpacity(Qt::white, 0.35)));
      break;
    case ButtonLook::destructive:
      sheet =
          QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %3;border-radius:6px;padding:3px 10px;}")
              .arg(rgba(theme::whiteLevel(0.16)), rgba(theme::color::red), rgba(theme::whiteLevel(0.24)));
      break;
    case ButtonLook::borderless:
      sheet = QStringLiteral("QPushButton,QToolButton{background:transparent;border:none;color:%1;padding:2px;}")
                  .arg(rgba(theme::whiteLevel(0.92)));
      break;
  }
  button->setStyleSheet(sheet);
  if (auto* pushButton = qobject_cast<QAbstractButton*>(button)) pushButton->setCursor(Qt::PointingHandCursor);
}

}  // namespace varnox::ui::dashboard
