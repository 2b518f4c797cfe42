#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <optional>

#include "ui/common/PlainWidgets.hpp"
#include "ui/session/SessionSymbols.hpp"

// The small pieces the control pill is made of.
namespace varnox::ui::session {

// One symbol button of the pill (`pillIconButton`): the symbol in its tint
// on a capsule of the tint at 22 % while active, in white at 82 % on nothing
// while not; no bezel of its own; a tooltip shown as given.
class PillIconButton : public QAbstractButton {
 public:
  PillIconButton(SessionSymbol symbol, const QColor& tint, const QString& help, QWidget* parent = nullptr);
  void setSymbol(SessionSymbol symbol);
  void setActive(bool active);
  bool isActive() const { return active_; }
  SessionSymbol symbol() const { return symbol_; }

  QSize sizeHint() const override { return {26, 24}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SessionSymbol symbol_;
  QColor tint_;
  bool active_ = false;
};

// A text button on a capsule of its own colour, with an optional symbol
// before the text: the Command-key mapping and Disconnect.
class PillTextButton : public QAbstractButton {
 public:
  struct Look {
    QColor text;
    QColor capsule;
    QFont font;
    double horizontalPadding = 8;
    double verticalPadding = 4;
    // A symbol before the text, `symbolPoints` high, 4 points apart from it.
    std::optional<SessionSymbol> symbol;
    double symbolPoints = 10;
  };
  explicit PillTextButton(QWidget* parent = nullptr);
  void setLook(const QString& text, const Look& look);
  const Look& look() const { return look_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Look look_;
};

// The transport tier as a small capsule in the tier's colour.
class TierChip : public QWidget {
 public:
  explicit TierChip(QWidget* parent = nullptr);
  void setTier(const QString& tier, const QColor& color);
  const QString& tier() const { return tier_; }
  const QColor& color() const { return color_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString tier_;
  QColor color_;
};

// The expanded pill's soft shadow, drawn under it over the picture; it
// takes no pointer events.
class PillShadow : public QWidget {
 public:
  static constexpr double radius = 14;
  static constexpr double offsetY = 4;
  static constexpr double opacity = 0.45;

  explicit PillShadow(QWidget* parent);
  // Stands under the pill's shape, given in the parent's coordinates.
  void follow(const QRect& shape);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRectF shape_;
};

// A thin vertical line between groups of the pill.
class PillDivider : public QWidget {
 public:
  explicit PillDivider(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace varnox::ui::session
