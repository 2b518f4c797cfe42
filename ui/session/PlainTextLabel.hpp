#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace varnox::ui::session {

// A text shown exactly as given, never read as markup, wrapped within a
// width and held to a number of lines: what does not fit ends in "…". For
// the texts that come from elsewhere (host names, errors), which may be of
// any length and any direction.
class PlainTextLabel : public QWidget {
 public:
  explicit PlainTextLabel(QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }
  // The lines as they are drawn at the current width.
  QStringList shownLines() const;
  void setColor(const QColor& color);
  // Qt::AlignLeft or Qt::AlignHCenter.
  void setHorizontalAlignment(Qt::Alignment alignment);
  // 1 (the default) keeps the text on one line.
  void setMaximumLines(int lines);
  // The width it wraps at, and at most takes.
  void setWrapWidth(int width);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return maximumLines_ > 1; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QStringList linesAt(double width) const;
  double naturalWidth() const;

  QString text_;
  QColor color_{Qt::white};
  Qt::Alignment alignment_ = Qt::AlignLeft;
  int maximumLines_ = 1;
  int wrapWidth_ = 340;
};

}  // namespace varnox::ui::session
