/*
 * Draws and sizes the small parts that dashboard cards are built from: one-line labels, rounded
 * panels, symbol tiles, a wrapping row, menus and styled buttons. The painted widgets keep their
 * colours in fields; a setter stores new ones and calls update(), and paintEvent reads them at the
 * next repaint. The label and the row take part in Qt's layout instead: their size hints come from
 * the content, resizeEvent fits that content again, and updateGeometry tells the parent layout to
 * ask for the hints once more.
 */
#include "ui/dashboard/DashboardWidgets.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionMenuItem>
#include <algorithm>
#include <cmath>

#include "ui/common/QtText.hpp"
#include "ui/common/SymbolIcons.hpp"

namespace varnox::ui::dashboard {
namespace {

// Writes a colour in style sheet form with the alpha as a fraction, so 0.14 becomes 0.140.
// QString::number ignores the locale, which keeps the decimal sign a point; a comma would read as
// one more component.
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
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // still warn when a new Tone is not handled.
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
  // The same text again costs no new layout. Empty text goes on to clip() even when nothing
  // changed.
  if (full == full_ && !full.isEmpty()) return;
  full_ = full;
  clip();
}

// Zero width lets a layout squeeze the label as far as it must; QLabel's own hint would hold the
// window open for the text.
QSize PlainLabel::minimumSizeHint() const { return QSize(0, fontMetrics().height()); }

// Measures full_, not the clipped text on show. Otherwise a label once clipped would ask only for
// its clipped width and never grow back. A 100 pixel text asks for 102, a 600 pixel one for 482.
QSize PlainLabel::sizeHint() const {
  // Wide enough for a usual name; a long one is clipped, never widens the window.
  int width = std::min(fontMetrics().horizontalAdvance(full_), 480);
  return QSize(width + 2, fontMetrics().height());
}

void PlainLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  clip();
}

// Runs after a change of text and after each resize, and starts from full_ each time, so a label
// that gets wider shows more of its text again.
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
  // Half a pixel of inset keeps the border inside the widget: a pen 0.8 wide reaches 0.4 to either
  // side of the frame's edge.
  QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(border_.alpha() == 0 ? QPen(Qt::NoPen) : QPen(border_, 0.8));
  painter.setBrush(fill_);
  painter.drawRoundedRect(frame, radius_, radius_);
}

IconTile::IconTile(int side, Symbol symbol, QWidget* parent) : QWidget(parent), shape_(symbol) {
  setFixedSize(side, side);
  fill_ = theme::withOpacity(Qt::white, 0.07);
  symbol_ = theme::color::secondaryText;
}

// `gradient` is false unless passed, so a later call with only two colours turns an earlier
// gradient off. While it is on, `fill` is stored but not painted.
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
  // Corner and symbol scale with the tile. For a side of 48 the radius is 13.92, the symbol 22.08
  // wide, and its offset (48 - 22.08) / 2 = 12.96.
  painter.drawRoundedRect(QRectF(rect()), width() * 0.29, width() * 0.29);
  double side = width() * 0.46;
  painter.drawPixmap(QPointF((width() - side) / 2, (height() - side) / 2),
                     symbolPixmap(shape_, side, symbol_, devicePixelRatioF()));
}

TwoPartRow::TwoPartRow(QWidget* leading, QWidget* trailing, int spacing, QWidget* parent)
    : QWidget(parent), leading_(leading), trailing_(trailing), spacing_(spacing) {
  leading_->setParent(this);
  trailing_->setParent(this);
  // The row has no QLayout and places both groups itself, so the policy has to say that its height
  // depends on its width.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// The one test behind both heightForWidth and place, so the height asked for matches the
// arrangement made. Groups of 300 and 250 with a spacing of 10 fit from a width of 560; at 559
// they stack.
bool TwoPartRow::fits(int width) const {
  return leading_->sizeHint().width() + spacing_ + trailing_->sizeHint().width() <= width;
}

QSize TwoPartRow::sizeHint() const {
  QSize lead = leading_->sizeHint();
  QSize trail = trailing_->sizeHint();
  return {lead.width() + spacing_ + trail.width(), std::max(lead.height(), trail.height())};
}

// The stacked form: as wide as the wider group, as tall as both plus the spacing. Groups 30 and 24
// high with a spacing of 10 need 64, against 30 on one line.
QSize TwoPartRow::minimumSizeHint() const {
  QSize lead = leading_->sizeHint();
  QSize trail = trailing_->sizeHint();
  return {std::max(lead.width(), trail.width()), lead.height() + spacing_ + trail.height()};
}

int TwoPartRow::heightForWidth(int width) const {
  if (fits(width)) return sizeHint().height();
  return minimumSizeHint().height();
}

// On one line each group is centred on the taller one's height. Stacked, a group is held to the
// row's width.
void TwoPartRow::place() {
  QSize lead = leading_->sizeHint();
  QSize trail = trailing_->sizeHint();
  if (fits(width())) {
    int line = std::max(lead.height(), trail.height());
    leading_->setGeometry(0, (line - lead.height()) / 2, lead.width(), lead.height());
    trailing_->setGeometry(width() - trail.width(), (line - trail.height()) / 2, trail.width(), trail.height());
  } else {
    leading_->setGeometry(0, 0, std::min(lead.width(), width()), lead.height());
    trailing_->setGeometry(0, lead.height() + spacing_, std::min(trail.width(), width()), trail.height());
  }
}

void TwoPartRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

bool TwoPartRow::event(QEvent* event) {
  // A group whose controls came or went asks for room.
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    // The row's own size may stay as it was, in which case no resizeEvent follows, so the groups
    // are placed here as well.
    place();
  }
  return QWidget::event(event);
}

void markDestructive(QAction* action) { action->setProperty("destructive", true); }

ActionMenu::ActionMenu(QWidget* parent) : QMenu(parent) {}

void ActionMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
  QMenu::initStyleOption(option, action);
  // An action that was never marked has no such property; the invalid value reads as false and the
  // entry keeps its normal colours.
  if (!action->property("destructive").toBool()) return;
  // Styles differ in the palette role they take for menu text, so all three are set. Only this
  // entry's option changes, not the menu's palette.
  for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
    option->palette.setColor(role, theme::color::red);
  }
}

QLabel* symbolLabel(Symbol symbol, double points, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setPixmap(symbolPixmap(symbol, points, color, label->devicePixelRatioF()));
  // Rounded up so that a fractional size is not cut: 10.5 points gives a label of 11 by 11.
  label->setFixedSize(static_cast<int>(std::ceil(points)), static_cast<int>(std::ceil(points)));
  return label;
}

// Replaces the widget's font and its whole style sheet, so rules set on it earlier are lost. The
// prominent and destructive sheets select QPushButton only; the other two cover QToolButton as
// well.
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
          QStringLiteral(
              "QPushButton{background:%1;color:%2;border:1px solid %3;border-radius:6px;padding:3px 10px;}"
              "QPushButton:hover{background:%4;}")
              .arg(rgba(theme::withOpacity(theme::color::red, 0.14)), rgba(theme::color::red),
                   rgba(theme::withOpacity(theme::color::red, 0.4)), rgba(theme::withOpacity(theme::color::red, 0.22)));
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
