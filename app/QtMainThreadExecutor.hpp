#pragma once

#include <QObject>

#include "platform/dispatch/MainExecutor.hpp"

namespace varnox::app {

// The program's main executor: work runs on the Qt event loop of the thread
// that made it, the thread of every window. Work still queued when it goes
// away is dropped.
class QtMainThreadExecutor final : public platform::MainExecutor {
 public:
  QtMainThreadExecutor() = default;
  QtMainThreadExecutor(const QtMainThreadExecutor&) = delete;
  QtMainThreadExecutor& operator=(const QtMainThreadExecutor&) = delete;

  void post(std::function<void()> work) override;
  bool isCurrent() const override;

 private:
  QObject context_;
};

}  // namespace varnox::app
