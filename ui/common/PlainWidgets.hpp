#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QWidget>
#include <string_view>

// Small widgets every window draws with: labels that show outside text as
// plain text, and a coloured dot for a state.
namespace varnox::ui {

// A label showing `text` as plain text (never as markup) in `font` and `color`.
QLabel* plainLabel(std::string_view text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
// The colour of a widget's text, whatever role its style paints text with.
void setTextColor(QWidget* widget, const QColor& color);

// A switch: a track with a knob that slides to the trailing end, green,
// while on. Its label is its tool tip and its accessible name.
class SwitchButton final : public QAbstractButton {
 public:
  explicit SwitchButton(const QString& label, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {38, 22}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A filled circle, optionally ringed.
class StatusDot final : public QWidget {
 public:
  StatusDot(int diameter, QWidget* parent = nullptr, int ring = 0);
  void setColor(const QColor& color);
  const QColor& color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
  int ring_;
};

}  // namespace varnox::ui
