/*
 * Each delayed function gets its own single-shot timer, owned by the scheduler, while the returned
 * handle only watches that timer and can outlive it.
 */
#include "platform/ui-bridge/QtMainScheduler.hpp"

#include <QPointer>
#include <QThread>
#include <QTimer>

#include "platform/base/Check.hpp"

namespace varnox::platform {
namespace {

class TimerWork final : public ScheduledWork {
 public:
  explicit TimerWork(QTimer* timer) : timer_(timer) {}

  // Only on the scheduler's thread, as the timer it stops.
  void cancel() override {
    if (timer_) {
      VARNOX_CHECK(timer_->thread() == QThread::currentThread());
      timer_->stop();
      timer_->deleteLater();
      timer_ = nullptr;
    }
  }

 private:
  // Becomes null once the timer is deleted, so a late cancel() does nothing.
  QPointer<QTimer> timer_;
};

}  // namespace

std::shared_ptr<ScheduledWork> QtMainScheduler::after(std::chrono::milliseconds delay, std::function<void()> work) {
  auto* timer = new QTimer(&timers_);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)] {
    // Deletion is only scheduled, since deleting the timer here would destroy the running lambda
    // and its `work`.
    timer->deleteLater();
    work();
  });
  timer->start(delay);
  return std::make_shared<TimerWork>(timer);
}

}  // namespace varnox::platform
