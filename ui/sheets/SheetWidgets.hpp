#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <string_view>

#include "ui/common/PlainWidgets.hpp"

class QFrame;

// The pieces the sheets are made of: their header, buttons in the sheets'
// styles with a progress spinner in place of the caption, labels that show
// outside text as plain text, dividers and the style sheet behind them.
namespace varnox::ui {

// One line of outside text (a user's name or address), cut with "…" where
// it does not fit and drawn on one line whatever breaks it holds.
class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A small turning arc that says work is under way; it turns while shown.
class Spinner final : public QWidget {
 public:
  explicit Spinner(int diameter, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int diameter_;
  int step_ = 0;
  QTimer timer_;
};

enum class ButtonKind {
  bordered,     // a grey rounded button
  prominent,    // filled with the accent colour: the sheet's main action
  destructive,  // a grey button with a red caption
  plain,        // no bezel at all
  apple,        // white, with black content
  google,       // faint white with a thin outline
  segment,      // one segment of a segmented control
};
enum class ButtonSize { regular, small };

// A push button in one of the sheets' styles. It never acts as a dialog's
// default button, so Return in a text field beside it presses nothing. While
// busy it shows a spinner in a frame `busyWidth` wide in place of its caption.
class SheetButton final : public QPushButton {
 public:
  SheetButton(std::string_view caption, ButtonKind kind, ButtonSize size = ButtonSize::regular,
              QWidget* parent = nullptr);

  void setCaption(const QString& caption);
  QString caption() const { return caption_; }
  // The caption's least width, and the spinner frame's, in points.
  void setCaptionWidths(int minimumCaptionWidth, int busyWidth);
  void setBusy(bool busy);
  bool isBusy() const { return busy_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyWidths();

  QString caption_;
  Spinner* spinner_;
  bool busy_ = false;
  int minimumCaptionWidth_ = 0;
  int busyWidth_ = 0;
};

// The header row of every sheet: a bold title over a smaller secondary
// subtitle, and on the right a borderless close button.
class SheetHeader final : public QWidget {
 public:
  SheetHeader(std::string_view title, std::string_view subtitle, std::function<void()> close,
              QWidget* parent = nullptr);
  void setTitle(std::string_view title);
  QLabel* title() const { return title_; }

 private:
  QLabel* title_;
};

QFrame* divider(QWidget* parent = nullptr);

// A rounded rectangle tinted with white at `whiteOpacity` over the sheet.
QFrame* tintedCard(const char* objectName, double radius, double whiteOpacity, QWidget* parent = nullptr);

// A sheet's own background and its style sheet: buttons, fields, cards.
void applySheetLook(QWidget& sheet, int width);

// A button's symbol with the room after it that sets it 8 points apart from
// the caption; the toolkit itself leaves only 4.
inline constexpr int symbolCaptionGap = 4;
QIcon symbolBeforeCaption(const QPixmap& symbol);
QSize symbolBeforeCaptionSize(int points);

}  // namespace varnox::ui
