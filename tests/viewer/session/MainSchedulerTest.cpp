/*
 * Checks on a real executor and in real time that delayed work runs there, no earlier than its
 * delay, and that cancelled work stays unrun.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "viewer/session/MainScheduler.hpp"

namespace varnox {
namespace {

using namespace std::chrono_literals;

TEST(DispatchMainSchedulerTest, WorkRunsOnTheMainExecutorAfterItsDelayUnlessCancelled) {
  platform::AsioMainExecutor main;
  DispatchMainScheduler scheduler(main);
  bool onMain = false;
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration waited{};
  auto kept = scheduler.after(30ms, [&] {
    onMain = main.isCurrent();
    waited = std::chrono::steady_clock::now() - start;
  });
  bool cancelledRan = false;
  auto cancelled = scheduler.after(1ms, [&] { cancelledRan = true; });
  cancelled->cancel();
  ASSERT_TRUE(main.runUntil([&] { return onMain; }, 10s));
  EXPECT_GE(waited, 30ms);
  // The cancelled work was due after 1 ms; the extra 20 ms let it show up if cancelling had
  // failed.
  main.runFor(20ms);
  EXPECT_FALSE(cancelledRan);
}

}  // namespace
}  // namespace varnox
