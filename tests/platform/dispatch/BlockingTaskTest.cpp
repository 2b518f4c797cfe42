/*
 * Checks that blocking work runs on a thread of its own and hands back a value or an exception,
 * and that a main executor runs posted work on its loop thread. Promises carry results between
 * threads and make the test wait for them; the callbacks refer to the test's locals.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/dispatch/BlockingTask.hpp"
#include "platform/dispatch/MainExecutor.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;

TEST(BlockingTaskTest, DeliversTheValueOnceFromAThreadOfItsOwn) {
  std::promise<std::thread::id> workThread;
  std::atomic<int> deliveries{0};
  std::promise<int> value;
  auto task = runBlocking<int>(
      [&](std::stop_token) {
        workThread.set_value(std::this_thread::get_id());
        return 7;
      },
      [&](Outcome<int> outcome) {
        ++deliveries;
        value.set_value(outcome.get());
      });
  EXPECT_EQ(value.get_future().get(), 7);
  // Joined before the count is read, so that a second delivery from the task's thread would be
  // seen.
  task.join();
  EXPECT_NE(workThread.get_future().get(), std::this_thread::get_id());
  EXPECT_EQ(deliveries.load(), 1);
}

TEST(BlockingTaskTest, DeliversTheExceptionOfFailedWork) {
  std::promise<bool> failed;
  auto task = runBlocking<int>([](std::stop_token) -> int { throw std::runtime_error("no"); },
                               [&](Outcome<int> outcome) {
                                 try {
                                   // get rethrows the exception of the work, so the line after it
                                   // is reached only if the failure was lost.
                                   outcome.get();
                                   failed.set_value(false);
                                 } catch (const std::runtime_error&) {
                                   failed.set_value(true);
                                 }
                               });
  EXPECT_TRUE(failed.get_future().get());
}

TEST(BlockingTaskTest, DestructionRequestsStopAndWaitsForTheLoop) {
  std::atomic<bool> returned{false};
  std::promise<void> started;
  {
    BlockingTask task([&](std::stop_token stop) {
      started.set_value();
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      // Set after the loop, so it is true below only if the destructor both requested the stop and
      // waited for the thread.
      returned = true;
    });
    // Without this wait the task could be destroyed before its work had begun, and the loop would
    // go untested.
    started.get_future().get();
  }
  EXPECT_TRUE(returned);
}

TEST(AsioMainExecutorTest, RunsPostedWorkOnTheLoopThread) {
  AsioMainExecutor main;
  bool ran = false;
  bool current = false;
  std::thread poster([&] { main.post([&] { ran = true, current = main.isCurrent(); }); });
  // The posting thread has ended before the loop runs, so the work must have been kept. runUntil
  // then executes it on the test's thread, which is why plain bools suffice.
  poster.join();
  EXPECT_TRUE(main.runUntil([&] { return ran; }, 5s));
  EXPECT_TRUE(current);
  // Outside runUntil this thread no longer counts as the loop's.
  EXPECT_FALSE(main.isCurrent());

  std::promise<bool> onThread;
  // From here the loop has a thread of its own, so the test waits on a promise instead of driving
  // it.
  main.startThread();
  main.post([&] { onThread.set_value(main.isCurrent()); });
  EXPECT_TRUE(onThread.get_future().get());
  main.stop();
}

}  // namespace
}  // namespace varnox::platform
