#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "ui/session/SessionFormatting.hpp"

namespace varnox {
class SessionController;
}

namespace varnox::ui::session {

// The statistics line (`liveStatsHudPill`): the stream's live figures on one
// capsule, each in its own colour, separated by faint dots. Clicks and
// hovering pass through it to the desktop.
class LiveStatsHudPill : public QWidget {
 public:
  explicit LiveStatsHudPill(std::shared_ptr<SessionController> controller, QWidget* parent = nullptr);

  const std::vector<StatsItem>& items() const { return items_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  std::shared_ptr<SessionController> controller_;
  std::vector<StatsItem> items_;
};

}  // namespace varnox::ui::session
