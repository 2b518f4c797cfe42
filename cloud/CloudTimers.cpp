/*
 * Runs delayed work on a dispatch queue and lets a handle call it off.
 */
#include "cloud/CloudTimers.hpp"

#include <atomic>
#include <mutex>

#include "platform/dispatch/DispatchQueue.hpp"

namespace varnox {
namespace {

class QueuedTimer final : public CloudTimers::Timer {
 public:
  void cancel() override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  // Runs the work under the lock, so a cancel from another thread waits until running work has
  // finished. The work must therefore not cancel its own timer: the mutex is not recursive.
  void fire(const std::function<void()>& work) {
    std::lock_guard lock(mutex_);
    if (!cancelled_) work();
  }

 private:
  std::mutex mutex_;
  bool cancelled_ = false;
};

}  // namespace

std::shared_ptr<CloudTimers::Timer> DispatchCloudTimers::schedule(std::string_view purpose, Duration delay,
                                                                  std::function<void()> fire) {
  auto timer = std::make_shared<QueuedTimer>();
  platform::DispatchQueue queue{std::string(purpose)};
  // The closure shares ownership of the timer, so dropping the returned handle does not cancel it.
  queue.after(delay, [timer, fire = std::move(fire)] { timer->fire(fire); });
  return timer;
}

}  // namespace varnox
