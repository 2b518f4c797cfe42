#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "platform/dispatch/MainExecutor.hpp"

namespace varnox::platform {

// The main executor of the application: work runs on the Qt main thread (the
// thread of the application object), in the order it was posted, from the
// event loop. Make it once the application object exists; it must outlive
// everything that posts to it, and work still queued when it goes is dropped.
class QtMainExecutor final : public MainExecutor {
 public:
  QtMainExecutor();
  ~QtMainExecutor() override;
  QtMainExecutor(const QtMainExecutor&) = delete;
  QtMainExecutor& operator=(const QtMainExecutor&) = delete;

  void post(std::function<void()> work) override;
  bool isCurrent() const override;

 private:
  // Lives on the main thread; queued calls to it run there and die with it.
  std::unique_ptr<QObject> target_;
};

}  // namespace varnox::platform
