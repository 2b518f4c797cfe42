#pragma once

#include "ui/dashboard/DashboardWidgets.hpp"

class QPushButton;
class QProgressBar;

namespace varnox::ui {
class DashboardState;
}

namespace varnox::ui::dashboard {

// The offered release, with its install button; shown only while there is one.
class UpdateBanner final : public Panel {
 public:
  UpdateBanner(DashboardState& state, QWidget* parent = nullptr);

 private:
  void refresh();

  DashboardState& state_;
  PlainLabel* title_;
  PlainLabel* secondLine_;
  QPushButton* install_;
  QProgressBar* progress_;
};

// One message at a time, from the dashboard, the account or the update
// checker; Dismiss clears all three.
class MessageBanner final : public Panel {
 public:
  MessageBanner(DashboardState& state, QWidget* parent = nullptr);

 private:
  void refresh();

  DashboardState& state_;
  PlainLabel* text_;
};

}  // namespace varnox::ui::dashboard
