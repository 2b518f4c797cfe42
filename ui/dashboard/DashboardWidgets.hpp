#pragma once

#include <QColor>
#include <QLabel>
#include <QMenu>
#include <QWidget>
#include <functional>
#include <string_view>

#include "ui/common/PlainWidgets.hpp"
#include "ui/common/SymbolIcons.hpp"
#include "ui/common/Theme.hpp"
#include "ui/dashboard/DashboardPresentation.hpp"

// Small pieces the dashboard's views are made of.
namespace varnox::ui::dashboard {

QColor toneColor(Tone tone);

// A label that shows its text as plain text on one line, clipped with an
// ellipsis where it does not fit (outside text may be of any length and
// hold markup). The full text is its tool tip when clipped.
class PlainLabel final : public QLabel {
 public:
  explicit PlainLabel(QWidget* parent = nullptr);
  void setPlainText(std::string_view text);
  const QString& fullText() const { return full_; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void clip();
  QString full_;
};

// A rounded rectangle behind its children.
class Panel : public QWidget {
 public:
  Panel(QColor fill, QColor border, double radius, QWidget* parent = nullptr);
  void setColors(QColor fill, QColor border);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_;
  QColor border_;
  double radius_;
};

// The rounded square with a symbol drawn on it that starts every card.
class IconTile final : public QWidget {
 public:
  IconTile(int side, Symbol symbol, QWidget* parent = nullptr);
  // A solid tint, or a blue-to-indigo gradient when `gradient`.
  void setLook(QColor fill, QColor symbol, bool gradient = false);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Symbol shape_;
  QColor fill_;
  QColor symbol_;
  bool gradient_ = false;
};

// Two groups of controls on one row, the second at the trailing end; where
// the row is too narrow for both, the second stands under the first, so that
// neither is ever cut.
class TwoPartRow final : public QWidget {
 public:
  TwoPartRow(QWidget* leading, QWidget* trailing, int spacing, QWidget* parent = nullptr);
  bool onOneLine() const { return fits(width()); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  bool fits(int width) const;
  void place();

  QWidget* leading_;
  QWidget* trailing_;
  int spacing_;
};

// A menu entry that removes or forgets something: its menu shows it in red.
void markDestructive(QAction* action);

// A menu that draws the entries marked destructive in red.
class ActionMenu final : public QMenu {
 public:
  explicit ActionMenu(QWidget* parent = nullptr);

 protected:
  void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
};

// A label that shows a symbol `points` a side.
QLabel* symbolLabel(Symbol symbol, double points, const QColor& color, QWidget* parent = nullptr);

// The button looks of the windows.
enum class ButtonLook { bordered, prominent, borderless, destructive };
void styleButton(QWidget* button, ButtonLook look, double points = theme::size::callout);

}  // namespace varnox::ui::dashboard
