/*
 * Gives the sheets their common look and the widgets they are built from. applySheetLook puts one
 * style sheet on the sheet, and Qt applies it to the widgets inside; its rules choose a button's
 * look by the dynamic properties "kind", "size" and "segment", the first two of which SheetButton
 * sets on itself. SheetButton also owns a Spinner and swaps it with the caption, changing its
 * width limits at the same time. The spinner's timer follows its visibility, so showing or hiding
 * it is all the control it needs.
 */
#include "ui/sheets/SheetWidgets.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

#include "ui/common/QtText.hpp"
#include "ui/common/Theme.hpp"
#include "ui/sheets/SheetSymbols.hpp"

namespace varnox::ui {
namespace {

// Qt style sheets take the alpha in rgba() as 0 to 255, so half opacity is written as about 128.
QString cssColor(const QColor& color) {
  return QString("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

QString white(double opacity) { return cssColor(theme::withOpacity(Qt::white, opacity)); }

const char* kindName(ButtonKind kind) {
  switch (kind) {
    case ButtonKind::bordered:
      return "bordered";
    case ButtonKind::prominent:
      return "prominent";
    case ButtonKind::destructive:
      return "destructive";
    case ButtonKind::plain:
      return "plain";
    case ButtonKind::apple:
      return "apple";
    case ButtonKind::google:
      return "google";
    case ButtonKind::segment:
      return "segment";
  }
  return "bordered";
}

// Horizontal padding of a button's caption, each side, as the style sheet sets it.
int captionPadding(ButtonSize size) { return size == ButtonSize::small ? 9 : 12; }

QString styleSheet() {
  const QColor text = theme::whiteLevel(0.92);
  const QColor blue = theme::color::blue;
  QString sheet;
  sheet += QString(
               "QPushButton { border: none; border-radius: 6px; padding: 5px 12px; color: %1; background: %2; }"
               "QPushButton:hover { background: %3; }"
               "QPushButton:pressed { background: %4; }"
               "QPushButton:disabled { color: %5; background: %6; }")
               .arg(cssColor(text), white(0.14), white(0.2), white(0.26), cssColor(theme::withOpacity(text, 0.35)),
                    white(0.07));
  // A kind selector weighs as much as a base rule with a state and comes later, so its background
  // also wins over the base hover, pressed and disabled ones. A kind that is to change in a state
  // needs its own rule for that state.
  sheet += QString(
               "QPushButton[kind=\"prominent\"] { background: %1; color: white; }"
               "QPushButton[kind=\"prominent\"]:hover { background: %2; }"
               "QPushButton[kind=\"prominent\"]:pressed { background: %3; }"
               "QPushButton[kind=\"prominent\"]:disabled { background: %4; color: %5; }")
               .arg(cssColor(blue), cssColor(blue.lighter(112)), cssColor(blue.darker(115)),
                    cssColor(theme::withOpacity(blue, 0.35)), white(0.55));
  const QColor red = theme::color::red;
  sheet += QString(
               "QPushButton[kind=\"destructive\"] { color: %1; background: %2; border: 1px solid %3; }"
               "QPushButton[kind=\"destructive\"]:hover { background: %4; }")
               .arg(cssColor(red), cssColor(theme::withOpacity(red, 0.14)), cssColor(theme::withOpacity(red, 0.4)),
                    cssColor(theme::withOpacity(red, 0.22)));
  sheet += "QPushButton[kind=\"plain\"] { background: transparent; padding: 0px; }";
  sheet += QString(
               "QPushButton[kind=\"apple\"] { background: white; color: black; }"
               "QPushButton[kind=\"apple\"]:hover { background: %1; }"
               "QPushButton[kind=\"apple\"]:disabled { background: %2; color: %3; }")
               .arg(cssColor(theme::whiteLevel(0.9)), white(0.55), cssColor(QColor(0, 0, 0, 140)));
  sheet += QString(
               "QPushButton[kind=\"google\"] { background: %1; border: 1px solid %2; color: white; }"
               "QPushButton[kind=\"google\"]:hover { background: %3; }"
               "QPushButton[kind=\"google\"]:disabled { background: %4; color: %5; }")
               .arg(white(0.1), white(0.18), white(0.16), white(0.05), white(0.4));
  sheet += QString(
               "QPushButton[kind=\"segment\"] { background: %1; border-radius: 0px; padding: 4px 10px; }"
               "QPushButton[kind=\"segment\"]:checked { background: %2; }"
               "QPushButton[segment=\"first\"] { border-top-left-radius: 6px; border-bottom-left-radius: 6px; }"
               "QPushButton[segment=\"last\"] { border-top-right-radius: 6px; border-bottom-right-radius: 6px; }")
               .arg(white(0.08), white(0.26));
  // Comes after the kind rules because the later of two equally weighted selectors wins, so a
  // small button gets this padding whatever its kind. The 9 pixels must agree with captionPadding.
  sheet += "QPushButton[size=\"small\"] { padding: 3px 9px; border-radius: 5px; }";
  sheet += QString(
               "QLineEdit { background: %1; border: 1px solid %2; border-radius: 6px; padding: 5px 8px; color: %3; "
               "selection-background-color: %4; }"
               "QLineEdit:focus { border: 1px solid %4; }")
               .arg(white(0.06), white(0.18), cssColor(text), cssColor(blue));
  sheet += "QToolButton { border: none; background: transparent; }";
  sheet += "QScrollArea { border: none; background: transparent; }";
  return sheet;
}

}  // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  // Keeps markup in outside text from being interpreted as rich text.
  setTextFormat(Qt::PlainText);
  // The layout ignores the width hint, so a long name cannot widen the sheet.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const { return QSize(0, fontMetrics().height()); }

QSize ElidedLabel::sizeHint() const {
  return QSize(fontMetrics().horizontalAdvance(text().simplified()), fontMetrics().height());
}

// Cuts the text at paint time for the current width, so text() keeps the full string and a wider
// label shows more of it.
void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setFont(font());
  const QString line = fontMetrics().elidedText(text().simplified(), Qt::ElideRight, width(), Qt::TextSingleLine);
  painter.drawText(rect(), static_cast<int>(alignment()) | Qt::TextSingleLine, line);
}

Spinner::Spinner(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
  setObjectName("spinner");
  setFixedSize(diameter, diameter);
  timer_.setInterval(80);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // Twelve steps of 30 degrees at 80 ms each make a full turn in 960 ms; the paint code negates
    // the angle, so the arc turns clockwise.
    step_ = (step_ + 1) % 12;
    update();
  });
}

QSize Spinner::sizeHint() const { return QSize(diameter_, diameter_); }

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double stroke = std::max(1.5, diameter_ / 8.0);
  QPen pen(theme::withOpacity(Qt::white, 0.9), stroke);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // Inset by half the stroke, because the pen is centred on the arc and would otherwise be clipped
  // at the widget's edge.
  const QRectF box(stroke / 2, stroke / 2, diameter_ - stroke, diameter_ - stroke);
  // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock.
  painter.drawArc(box, -step_ * 30 * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent*) { timer_.start(); }
void Spinner::hideEvent(QHideEvent*) { timer_.stop(); }

SheetButton::SheetButton(std::string_view caption, ButtonKind kind, ButtonSize size, QWidget* parent)
    : QPushButton(parent), caption_(qtText(caption)), spinner_(new Spinner(size == ButtonSize::small ? 12 : 16, this)) {
  // The style sheet's selectors read these properties when the button is polished. Changing one
  // later has no reliable effect until the style is unpolished and polished again.
  setProperty("kind", kindName(kind));
  if (size == ButtonSize::small) setProperty("size", "small");
  setAutoDefault(false);
  setDefault(false);
  setText(caption_);
  setFont(theme::font(size == ButtonSize::small ? theme::size::subheadline : theme::size::body));
  // Hidden explicitly, since a child widget otherwise appears together with its parent.
  spinner_->hide();
  setCursor(Qt::PointingHandCursor);
  setProperty("captionPadding", captionPadding(size));
}

// While the button is busy the new caption is only stored; setBusy(false) puts it on show.
void SheetButton::setCaption(const QString& caption) {
  caption_ = caption;
  if (!busy_) setText(caption_);
}

void SheetButton::setCaptionWidths(int minimumCaptionWidth, int busyWidth) {
  minimumCaptionWidth_ = minimumCaptionWidth;
  busyWidth_ = busyWidth;
  applyWidths();
}

void SheetButton::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  setText(busy ? QString() : caption_);
  spinner_->setVisible(busy);
  applyWidths();
}

// The busy width starts at 0, so a busy button that was given no widths shrinks to its padding, 24
// for a regular one. With a busy width of 80 it becomes 104.
void SheetButton::applyWidths() {
  const int padding = 2 * property("captionPadding").toInt();
  if (busy_) {
    setFixedWidth(busyWidth_ + padding);
  } else {
    // setFixedWidth has set both limits, so both must be reset here, or the button would keep its
    // busy width.
    setMinimumWidth(minimumCaptionWidth_ > 0 ? minimumCaptionWidth_ + padding : 0);
    setMaximumWidth(QWIDGETSIZE_MAX);
  }
}

void SheetButton::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  // The spinner is in no layout, so it is centred by hand whenever the button changes size,
  // including the change that setBusy causes.
  spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
}

SheetHeader::SheetHeader(std::string_view title, std::string_view subtitle, std::function<void()> close,
                         QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_ = plainLabel(title, theme::font(18, theme::Weight::bold), theme::whiteLevel(0.96), this);
  title_->setObjectName("title");
  auto* subtitleLabel = plainLabel(subtitle, theme::font(12), theme::color::secondaryText, this);
  subtitleLabel->setObjectName("subtitle");
  subtitleLabel->setWordWrap(true);
  texts->addWidget(title_);
  texts->addWidget(subtitleLabel);
  row->addLayout(texts, 1);

  auto* closeButton = new QToolButton(this);
  closeButton->setObjectName("close");
  closeButton->setAutoRaise(true);
  closeButton->setCursor(Qt::PointingHandCursor);
  closeButton->setIcon(QIcon(sheetSymbol(SheetSymbol::closeCircle, 18, theme::color::secondaryText)));
  closeButton->setIconSize(QSize(18, 18));
  // Runs inside the button's own signal, so the callback must not delete the header at once. It
  // must also hold a function, as calling an empty one throws.
  connect(closeButton, &QToolButton::clicked, this, [close = std::move(close)] { close(); });
  row->addWidget(closeButton, 0, Qt::AlignTop);
}

void SheetHeader::setTitle(std::string_view title) { title_->setText(qtText(title)); }

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setObjectName("divider");
  line->setFixedHeight(1);
  line->setStyleSheet(QString("QFrame#divider { background: %1; border: none; }").arg(white(0.12)));
  return line;
}

QFrame* tintedCard(const char* objectName, double radius, double whiteOpacity, QWidget* parent) {
  auto* card = new QFrame(parent);
  card->setObjectName(objectName);
  // The selector names this one object because QLabel is a QFrame too: a bare QFrame rule would
  // tint the labels inside the card as well.
  card->setStyleSheet(
      QString("QFrame#%1 { background: %2; border-radius: %3px; }").arg(objectName, white(whiteOpacity)).arg(radius));
  return card;
}

void applySheetLook(QWidget& sheet, int width) {
  sheet.setFixedWidth(width);
  // A plain QWidget subclass does not paint a style sheet background by itself, so the sheet's
  // colour comes from the palette.
  sheet.setAutoFillBackground(true);
  QPalette palette = sheet.palette();
  palette.setColor(QPalette::Window, theme::whiteLevel(0.08));
  sheet.setPalette(palette);
  sheet.setStyleSheet(styleSheet());
}

QIcon symbolBeforeCaption(const QPixmap& symbol) {
  const double ratio = symbol.devicePixelRatio();
  const QSizeF points = QSizeF(symbol.size()) / ratio;
  // Worked out in device pixels: a 16-point symbol at ratio 2 is 32 pixels high, and its pixmap
  // becomes (16 + 4) * 2 = 40 pixels wide.
  QPixmap spaced(QSize(static_cast<int>(std::lround((points.width() + symbolCaptionGap) * ratio)), symbol.height()));
  // Set before painting, so that the painter works in points and the symbol, having the same
  // ratio, is copied at its own size.
  spaced.setDevicePixelRatio(ratio);
  spaced.fill(Qt::transparent);
  QPainter painter(&spaced);
  painter.drawPixmap(QPointF(0, 0), symbol);
  painter.end();
  return QIcon(spaced);
}

// The icon size to set along with symbolBeforeCaption: 16 points give 20 by 16. A square size
// would shrink the symbol to make room for the gap.
QSize symbolBeforeCaptionSize(int points) { return QSize(points + symbolCaptionGap, points); }

}  // namespace varnox::ui
