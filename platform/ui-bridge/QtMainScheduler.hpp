#pragma once

#include <QObject>

#include "platform/ui-bridge/MainScheduler.hpp"

namespace varnox::platform {

// Delayed work on the Qt event loop of the thread that made the scheduler.
// Work that has not run when the scheduler goes away never runs.
class QtMainScheduler final : public MainScheduler {
 public:
  QtMainScheduler() = default;
  QtMainScheduler(const QtMainScheduler&) = delete;
  QtMainScheduler& operator=(const QtMainScheduler&) = delete;

  std::shared_ptr<ScheduledWork> after(std::chrono::milliseconds delay, std::function<void()> work) override;

 private:
  // The parent of every pending timer, so that they die with the scheduler.
  QObject timers_;
};

}  // namespace varnox::platform
