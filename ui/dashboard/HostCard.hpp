#pragma once

#include <QFrame>
#include <functional>

#include "ui/dashboard/DashboardWidgets.hpp"

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace varnox::ui {
class DashboardState;
}

namespace varnox::ui::dashboard {

// A small window that opens below its button and closes when the user
// clicks elsewhere, which it reports.
class Popover final : public QFrame {
 public:
  Popover(int width, std::function<void()> closed, QWidget* parent);
  void showBelow(QWidget* anchor);
  QVBoxLayout* column() const { return column_; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  std::function<void()> closed_;
  QVBoxLayout* column_;
};

// This computer as a host: its state, the remote-access switch, the
// permissions hosting needs, the virtual display and launch-at-login
// choices, the paired viewers and the access PIN.
class HostCard final : public Panel {
 public:
  HostCard(DashboardState& state, QWidget* parent = nullptr);
  ~HostCard() override;

  Popover* pairedPeersPopover() const { return peersPopover_; }
  Popover* accessPinPopover() const { return pinPopover_; }

 private:
  void refreshStatus();
  void refreshPeers();
  void refreshPin();

  DashboardState& state_;
  IconTile* tile_;
  StatusDot* dot_;
  PlainLabel* status_;
  QLabel* tier_;
  QPushButton* disconnect_;
  QPushButton* screenBadge_;
  QPushButton* accessibilityBadge_;
  QPushButton* peersButton_;
  QPushButton* pinButton_;
  Popover* peersPopover_;
  QVBoxLayout* peerRows_;
  Popover* pinPopover_;
  QLineEdit* pinField_;
  QPushButton* removePin_;
  QPushButton* savePin_;
};

}  // namespace varnox::ui::dashboard
