/*
 * Lays out and draws plain text itself with QTextLayout and elision, so that markup in it is never
 * interpreted. setText() stores a cleaned copy, and linesAt() turns that copy into the lines for a
 * given width. Painting, shownLines() and heightForWidth() all go through linesAt(), which keeps
 * the measured height in step with what is drawn. Setters that affect the size also call
 * updateGeometry().
 */
#include "ui/session/PlainTextLabel.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace varnox::ui::session {
namespace {

// Line breaks of the text itself count as breaks; other control characters
// would draw as boxes, so they become spaces.
QString withBreaks(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    if (c == u'\n' || c == u'\r') {
      // QTextLayout breaks lines at this separator, not at a plain newline. Each character is
      // replaced by exactly one other, so the text keeps its length.
      c = QChar::LineSeparator;
    } else if (c.category() == QChar::Other_Control) {
      c = u' ';
    }
  }
  return out;
}

QString onOneLine(QString text) {
  for (QChar& c : text) {
    if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
  }
  return text;
}

}  // namespace

PlainTextLabel::PlainTextLabel(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PlainTextLabel::setText(const QString& text) {
  QString prepared = withBreaks(text);
  // Compares the prepared text, since that is what text_ holds; text() therefore returns the
  // prepared form too.
  if (prepared == text_) return;
  text_ = prepared;
  updateGeometry();
  update();
}

void PlainTextLabel::setColor(const QColor& color) {
  color_ = color;
  update();
}

void PlainTextLabel::setHorizontalAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

void PlainTextLabel::setMaximumLines(int lines) {
  // At least 1, because linesAt() stops when it reaches maximumLines_ - 1 finished lines; with 0
  // that test would never match and the text would have no limit.
  maximumLines_ = std::max(1, lines);
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(maximumLines_ > 1);
  setSizePolicy(policy);
  updateGeometry();
  update();
}

void PlainTextLabel::setWrapWidth(int width) {
  wrapWidth_ = std::max(1, width);
  updateGeometry();
  update();
}

QStringList PlainTextLabel::linesAt(double width) const {
  QFontMetricsF metrics(font());
  if (maximumLines_ == 1) return {metrics.elidedText(onOneLine(text_), Qt::ElideRight, width)};
  QTextLayout layout(text_, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The line's length is known only after its width is set, so this has to come before
    // textLength() is read below.
    line.setLineWidth(width);
    // With a maximum of 3, two wrapped lines are added as they are, and the third takes everything
    // from its start onwards, later breaks turned into spaces, and is elided.
    if (lines.size() == maximumLines_ - 1) {
      // The last line allowed takes the rest of the text, cut to fit.
      QString rest = onOneLine(text_.mid(line.textStart()));
      QString shown = metrics.elidedText(rest, Qt::ElideRight, width);
      lines << shown;
      break;
    }
    // Trimming removes the space or break the line ended at, which would otherwise shift centred
    // text.
    lines << onOneLine(text_.mid(line.textStart(), line.textLength())).trimmed();
  }
  layout.endLayout();
  // An empty result still counts as one line, so the height never falls below that of a single
  // line.
  if (lines.isEmpty()) lines << QString();
  return lines;
}

QStringList PlainTextLabel::shownLines() const { return linesAt(width()); }

double PlainTextLabel::naturalWidth() const {
  QFontMetricsF metrics(font());
  double widest = 0;
  for (const QString& line : text_.split(QChar::LineSeparator))
    widest = std::max(widest, metrics.horizontalAdvance(line));
  // Rounded up with one unit to spare, so that a fractional text width does not cause elision at
  // the natural width.
  return std::ceil(widest) + 1;
}

QSize PlainTextLabel::sizeHint() const {
  int width = static_cast<int>(std::min<double>(naturalWidth(), wrapWidth_));
  return {width, heightForWidth(width)};
}

QSize PlainTextLabel::minimumSizeHint() const {
  QFontMetricsF metrics(font());
  int oneLine = static_cast<int>(std::ceil(metrics.height()));
  return {std::min(wrapWidth_, static_cast<int>(std::ceil(metrics.horizontalAdvance(u'…'))) + 1), oneLine};
}

int PlainTextLabel::heightForWidth(int width) const {
  QFontMetricsF metrics(font());
  auto count = maximumLines_ == 1 ? 1 : linesAt(std::max(1, width)).size();
  // Line spacing applies only between lines. Three lines with a spacing of 18 and a height of 15
  // need 2 * 18 + 15 = 51, matching the steps in paintEvent().
  return static_cast<int>(std::ceil(metrics.lineSpacing() * static_cast<double>(count - 1) + metrics.height()));
}

void PlainTextLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(color_);
  painter.setFont(font());
  QFontMetricsF metrics(font());
  double y = 0;
  for (const QString& line : linesAt(width())) {
    QRectF row(0, y, width(), metrics.height());
    painter.drawText(row, static_cast<int>(alignment_ | Qt::AlignVCenter | Qt::TextSingleLine), line);
    y += metrics.lineSpacing();
  }
}

void PlainTextLabel::changeEvent(QEvent* event) {
  // The hints are measured with the widget's font, so a new font makes the layout's sizes stale.
  if (event->type() == QEvent::FontChange) updateGeometry();
  QWidget::changeEvent(event);
}

}  // namespace varnox::ui::session
