#include "viewer/session/MainScheduler.hpp"

#include <utility>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchTimer.hpp"

namespace varnox {
namespace {

platform::DispatchQueue& timerQueue() {
  // Its timers may still be due while the process exits.
  static auto* queue = new platform::DispatchQueue("app.varnox.main-timers");
  return *queue;
}

// The work itself is touched only on the main thread, where it runs and is
// cancelled; the timer only hands it over.
class MainWork final : public ScheduledWork, public std::enable_shared_from_this<MainWork> {
 public:
  explicit MainWork(std::function<void()> work) : work_(std::move(work)) {}

  void arm(platform::MainExecutor& main, std::chrono::milliseconds delay) {
    timer_ = std::make_unique<platform::DispatchTimer>(timerQueue(), delay, platform::DispatchTimer::Duration::zero(),
                                                       [&main, weak = weak_from_this()] {
                                                         main.post([weak] {
                                                           if (auto work = weak.lock()) work->run();
                                                         });
                                                       });
  }

  void cancel() override {
    work_ = nullptr;
    if (timer_) timer_->cancel();
  }

 private:
  void run() {
    if (auto work = std::exchange(work_, nullptr)) work();
  }

  std::function<void()> work_;
  std::unique_ptr<platform::DispatchTimer> timer_;
};

}  // namespace

std::shared_ptr<ScheduledWork> DispatchMainScheduler::after(std::chrono::milliseconds delay,
                                                            std::function<void()> work) {
  auto scheduled = std::make_shared<MainWork>(std::move(work));
  scheduled->arm(main_, delay);
  return scheduled;
}

}  // namespace varnox
