#pragma once

#include <QWidget>

#include "ui/dashboard/DashboardState.hpp"

class QPushButton;
class QToolButton;

namespace varnox::ui {
class StatusDot;
}  // namespace varnox::ui

namespace varnox::ui::dashboard {

class PlainLabel;

// The header band: the brand, the preferences button, the tools menu and
// the account pill.
class DashboardHeader final : public QWidget {
 public:
  DashboardHeader(DashboardState& state, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void showAccount();

  DashboardState& state_;
  QPushButton* pill_;
  StatusDot* pillDot_;
  PlainLabel* pillLabel_;
};

}  // namespace varnox::ui::dashboard
