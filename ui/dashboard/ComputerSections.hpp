#pragma once

#include <QWidget>
#include <vector>

#include "core/cloud/CloudDevice.hpp"
#include "core/model/HostProfile.hpp"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace varnox::ui {
class DashboardState;
}

namespace varnox::ui::dashboard {

class ComputerGrid;
class Panel;

// The computers of the cloud account: a card for each with its state, one
// click to connect, rename and removal in its menu; signed out, the offer to
// sign in.
class CloudComputersSection final : public QWidget {
 public:
  CloudComputersSection(DashboardState& state, QWidget* parent = nullptr);
  ComputerGrid* grid() const { return grid_; }

 private:
  void refresh();
  QWidget* makeCard(const CloudDevice& device, QWidget* parent);
  // Whether a card of that width shows the address and the key on one line.
  bool addressOnOneLine(int cardWidth) const;

  DashboardState& state_;
  std::vector<CloudDevice> devices_;
  // The widest address line of the listed devices on one line.
  int widestAddress_ = 0;
  QLabel* count_;
  QPushButton* refresh_;
  ComputerGrid* grid_;
  Panel* empty_;
  QLabel* emptyText_;
  Panel* discovery_;
};

// The hosts paired directly: a card for each with its address and key, one
// click to connect, Remove Host in its menu. Shown only while there is one.
class DirectComputersSection final : public QWidget {
 public:
  DirectComputersSection(DashboardState& state, QWidget* parent = nullptr);
  ComputerGrid* grid() const { return grid_; }

 private:
  void refresh();
  QWidget* makeCard(const HostProfile& host, QWidget* parent);

  DashboardState& state_;
  std::vector<HostProfile> hosts_;
  ComputerGrid* grid_;
};

}  // namespace varnox::ui::dashboard
