#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "platform/dispatch/MainExecutor.hpp"

namespace varnox {

// The way back to the main thread for completions that arrive on other
// threads. Once closed (its owner is going away) it drops what is posted, so
// that no late completion reaches a main executor that may be gone too.
class MainLink {
 public:
  explicit MainLink(platform::MainExecutor& main) : main_(&main) {}

  void post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (main_ != nullptr) main_->post(std::move(work));
  }

  void close() {
    std::lock_guard lock(mutex_);
    main_ = nullptr;
  }

 private:
  std::mutex mutex_;
  platform::MainExecutor* main_;
};

}  // namespace varnox
