/*
 * Runs a handler once or repeatedly on a queue's strand, with each run arming the next wait. The
 * state is shared between the timer object and its pending handlers, so it outlives the object
 * until the last of them has run. An atomic flag carries cancellation across threads, while the
 * Asio timer itself is touched only on the strand.
 */
#include "platform/dispatch/DispatchTimer.hpp"

#include <boost/asio/steady_timer.hpp>

namespace varnox::platform {

struct DispatchTimer::State : std::enable_shared_from_this<State> {
  State(const DispatchQueue& queue, Duration every, std::function<void()> onFire)
      : strand(queue.executor()), timer(strand), interval(every), handler(std::move(onFire)) {}

  void arm(std::chrono::steady_clock::time_point deadline) {
    timer.expires_at(deadline);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) { self->fire(error); });
  }

  void fire(const boost::system::error_code& error) {
    // The flag is needed besides the error: a wait that expired before the cancel still completes
    // without one.
    if (error || isCancelled.load()) return;
    handler();
    // The handler may have cancelled its own timer, so the flag is read again before arming.
    if (isCancelled.load() || interval == Duration::zero()) return;
    // Counts from the planned deadline, not from now. With a deadline of 100 ms and an interval of
    // 20, a handler ending at 110 gives 120; one ending at 175 gives 175, then 195.
    auto next = timer.expiry() + interval;
    auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    arm(next);
  }

  DispatchQueue::Executor strand;
  boost::asio::steady_timer timer;
  Duration interval;
  std::function<void()> handler;
  std::atomic<bool> isCancelled{false};
};

DispatchTimer::DispatchTimer(const DispatchQueue& queue, Duration firstDelay, Duration interval,
                             std::function<void()> handler)
    : state_(std::make_shared<State>(queue, interval, std::move(handler))) {
  auto deadline = std::chrono::steady_clock::now() + firstDelay;
  // The timer object is only ever touched on the queue: made there, it is
  // armed at once, without a hand-off that would wake another thread.
  if (state_->strand.running_in_this_thread()) {
    state_->arm(deadline);
    return;
  }
  boost::asio::post(state_->strand, [state = state_, deadline] {
    if (!state->isCancelled.load()) state->arm(deadline);
  });
}

DispatchTimer::~DispatchTimer() { cancel(); }

void DispatchTimer::cancel() {
  if (state_->isCancelled.exchange(true)) return;
  // Posted after the flag is set, so an arming that missed the flag runs first on the strand and
  // its wait is then cancelled.
  boost::asio::post(state_->strand, [state = state_] { state->timer.cancel(); });
}

bool DispatchTimer::cancelled() const { return state_->isCancelled.load(); }

}  // namespace varnox::platform
