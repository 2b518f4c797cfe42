#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <string_view>

#include "ui/common/PlainWidgets.hpp"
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

// The rounded square with a computer drawn on it that starts every card.
class IconTile final : public QWidget {
 public:
  IconTile(int side, QWidget* parent = nullptr);
  // A solid tint, or a blue-to-indigo gradient when `gradient`.
  void setLook(QColor fill, QColor symbol, bool gradient = false);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_;
  QColor symbol_;
  bool gradient_ = false;
};

// A padlock: the sign of a host that asks for its access PIN.
QPixmap lockPixmap(int pixels, const QColor& color);

// The button looks of the windows.
enum class ButtonLook { bordered, prominent, borderless, destructive };
void styleButton(QWidget* button, ButtonLook look, double points = theme::size::callout);

}  // namespace varnox::ui::dashboard
