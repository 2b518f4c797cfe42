/*
 * Checks QtMainScheduler against real timers: work runs on the Qt thread no earlier than its
 * delay, and not at all once it is cancelled or its scheduler is gone. Callbacks fire only while a
 * test runs Qt events, so each test waits with runQtEventsUntil() for a sign that its work is
 * done.
 */
#include <gtest/gtest.h>

#include <QThread>
#include <memory>

#include "platform/ui-bridge/QtMainScheduler.hpp"
#include "tests/platform/ui-bridge/QtTestLoop.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;

class QtMainSchedulerTest : public ::testing::Test {
 protected:
  QtMainSchedulerTest() { test::qtCoreApplication(); }
};

TEST_F(QtMainSchedulerTest, RunsWorkOnTheMainThreadAfterItsDelay) {
  QtMainScheduler scheduler;
  auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point ran;
  bool onMainThread = false;
  auto handle = scheduler.after(30ms, [&] {
    ran = std::chrono::steady_clock::now();
    onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
  });
  // A default time_point stands for "not run yet".
  ASSERT_TRUE(test::runQtEventsUntil([&] { return ran != std::chrono::steady_clock::time_point(); }));
  EXPECT_GE(ran - started, 30ms);
  EXPECT_TRUE(onMainThread);
  handle->cancel();  // after it ran: nothing happens
}

TEST_F(QtMainSchedulerTest, CancelledWorkAndWorkOfAGoneSchedulerNeverRun) {
  int runs = 0;
  bool markerRan = false;
  auto scheduler = std::make_unique<QtMainScheduler>();
  auto cancelled = scheduler->after(1ms, [&] { ++runs; });
  cancelled->cancel();
  auto orphan = scheduler->after(1ms, [&] { ++runs; });
  scheduler.reset();
  orphan->cancel();  // its timer is gone with the scheduler

  QtMainScheduler later;
  // The marker falls due well after both 1 ms delays, so by the time it runs either one would have
  // raised the count.
  auto marker = later.after(20ms, [&] { markerRan = true; });
  ASSERT_TRUE(test::runQtEventsUntil([&] { return markerRan; }));
  EXPECT_EQ(runs, 0);
}

TEST_F(QtMainSchedulerTest, WorkMayCancelItselfOrScheduleMore) {
  QtMainScheduler scheduler;
  std::shared_ptr<ScheduledWork> self;
  int rounds = 0;
  std::function<void()> tick = [&] {
    // The work cancels the handle it is running under, then replaces it. Copies of tick share
    // rounds and self by reference, so the count goes 1, 2, 3 and the third round schedules
    // nothing.
    self->cancel();
    if (++rounds < 3) self = scheduler.after(1ms, tick);
  };
  self = scheduler.after(1ms, tick);
  ASSERT_TRUE(test::runQtEventsUntil([&] { return rounds == 3; }));
}

}  // namespace
}  // namespace varnox::platform
