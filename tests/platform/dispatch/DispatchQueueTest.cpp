/*
 * Exercises serial queues, the pools beneath them and the timers that fire on them. Producers add
 * items with async or after, while an empty sync serves as a barrier: it returns once the items
 * queued before it have run. The tests rely on this to read results without locks and to show that
 * nothing runs after a timer is cancelled. Timings are checked mainly as lower bounds, since a
 * busy machine may run work late.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchTimer.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;

TEST(DispatchQueueTest, RunsItemsOneAtATimeInQueueOrder) {
  DispatchQueue queue("test.serial");
  constexpr int producers = 4;
  constexpr int perProducer = 500;
  std::vector<std::vector<int>> seen(producers);
  // A plain int on purpose: lost increments would show that items ran at the same time. The 4
  // producers with 500 items each must bring it to exactly 2000.
  int unguarded = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < perProducer; ++i) {
        queue.async([&, p, i] {
          // A previous value other than 0 means another item had entered and not yet left.
          if (inside.fetch_add(1) != 0) overlapped = true;
          ++unguarded;
          // Order is checked per producer, as the interleaving of different producers is not
          // fixed.
          seen[p].push_back(i);
          inside.fetch_sub(1);
        });
      }
    });
  }
  // Joining first ensures that every item is queued; only then does the sync below stand behind
  // all of them.
  for (auto& thread : threads) thread.join();
  queue.sync([] {});
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(unguarded, producers * perProducer);
  for (const auto& order : seen) {
    ASSERT_EQ(order.size(), static_cast<std::size_t>(perProducer));
    for (int i = 0; i < perProducer; ++i) EXPECT_EQ(order[i], i);
  }
}

TEST(DispatchQueueTest, SyncReturnsTheResultOrRethrows) {
  DispatchQueue queue("test.sync");
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_TRUE(queue.sync([&] { return queue.isCurrent(); }));
  EXPECT_EQ(queue.sync([] { return 41 + 1; }), 42);
  EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
}

// Runs `work` as an item of `queue` and waits for it from this thread.
template <typename F>
void runOn(const DispatchQueue& queue, F work) {
  // The item refers to locals of this function, so it must not return before the item has
  // signalled.
  std::promise<void> done;
  queue.async([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

// A pool thread that waited for its pool could be the very thread the work
// needs; enough such waits at once stop every queue of the pool. So sync is
// allowed only from threads off the pools, and from a pool made for waiting
// towards another pool.
TEST(DispatchQueueDeathTest, SyncFromAThreadThatMustNotWaitStopsTheProgram) {
  // In this style GoogleTest runs the test binary again for each death check, so the child builds
  // its own pools and threads. A plain fork would copy only the calling thread, and the queues
  // would have nobody to run their items.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DispatchQueue target("test.target");
  DispatchQueue sibling("test.sibling");
  DispatchPool own(1);
  DispatchQueue ownQueue("test.own", own);
  DispatchPool waiting(1, DispatchPool::Threads::mayWait);
  DispatchQueue waitingQueue("test.waiting", waiting);
  DispatchQueue waitingSibling("test.waiting.sibling", waiting);

  // The forbidden sync stops only the child process. The queues of this process are untouched and
  // serve the permitted cases at the end.
  EXPECT_DEATH(runOn(target, [&] { target.sync([] {}); }), "check failed") << "from the queue itself";
  EXPECT_DEATH(runOn(sibling, [&] { target.sync([] {}); }), "check failed") << "from another queue of its pool";
  EXPECT_DEATH(runOn(ownQueue, [&] { target.sync([] {}); }), "check failed") << "from a pool that never waits";
  EXPECT_DEATH(runOn(waitingQueue, [&] { waitingSibling.sync([] {}); }), "check failed")
      << "from a waiting pool towards itself";

  EXPECT_EQ(target.sync([] { return 1; }), 1) << "from a thread of no pool";
  int fromWaiting = 0;
  runOn(waitingQueue, [&] { fromWaiting = target.sync([] { return 2; }); });
  EXPECT_EQ(fromWaiting, 2) << "from a waiting pool towards another";
}

TEST(DispatchQueueTest, AfterRunsOnTheQueueNoEarlierThanItsDelay) {
  DispatchQueue queue("test.after");
  std::promise<std::pair<bool, std::chrono::steady_clock::time_point>> ran;
  // Taken before the item is scheduled, so the measured time cannot come out shorter than the
  // delay.
  auto start = std::chrono::steady_clock::now();
  queue.after(30ms, [&] { ran.set_value({queue.isCurrent(), std::chrono::steady_clock::now()}); });
  auto [onQueue, at] = ran.get_future().get();
  EXPECT_TRUE(onQueue);
  EXPECT_GE(at - start, 30ms);
}

TEST(DispatchTimerTest, RepeatsUntilCancelledFromItsHandler) {
  DispatchQueue queue("test.timer");
  std::atomic<int> fired{0};
  std::promise<void> third;
  std::unique_ptr<DispatchTimer> timer;
  // The timer is made inside a queue item, so its handler, which runs on the same queue, cannot
  // start before `timer` has been assigned. Made on the test thread, a run after 1 ms could find
  // it still null.
  queue.sync([&] {
    timer = std::make_unique<DispatchTimer>(queue, 1ms, 2ms, [&] {
      // The third run cancels the timer from within its own handler. A fourth run would raise the
      // count that is checked below.
      if (++fired == 3) {
        timer->cancel();
        third.set_value();
      }
    });
  });
  third.get_future().get();
  // Work queued after the cancel runs after any run that was due, so none is left.
  queue.sync([] {});
  EXPECT_EQ(fired.load(), 3);
  EXPECT_TRUE(timer->cancelled());
}

TEST(DispatchTimerTest, CancelOnTheQueueStopsARunThatIsAlreadyDue) {
  DispatchQueue queue("test.timer.due");
  std::atomic<int> fired{0};
  auto created = std::chrono::steady_clock::now();
  DispatchTimer timer(queue, 100ms, 1ms, [&] { ++fired; });
  int firedBefore = -1;
  queue.sync([&] {
    // Read on the queue, where no run can slip in between. It is normally 0, but a slow machine
    // may have let the timer fire before this item started, so the test compares with this value
    // instead of 0.
    firedBefore = fired.load();
    // The deadline passes while the queue is busy, so the run waits behind this item.
    std::this_thread::sleep_until(created + 200ms);
    timer.cancel();
  });
  // If cancel had left the due run in the queue, it would have run by the time this returns.
  queue.sync([] {});
  EXPECT_EQ(fired.load(), firedBefore);
}

TEST(DispatchTimerTest, OneShotWithZeroIntervalAndDestroyedTimerNeverFires) {
  DispatchQueue queue("test.timer.once");
  std::atomic<int> once{0};
  std::promise<void> done;
  // An interval of zero means a single run. A repeat would also call set_value on a promise that
  // is already fulfilled, which throws.
  DispatchTimer single(queue, 1ms, DispatchTimer::Duration::zero(), [&] {
    ++once;
    done.set_value();
  });
  done.get_future().get();

  std::atomic<int> never{0};
  {
    // Destroyed at the end of this block, well before its first run would be due.
    DispatchTimer gone(queue, 20ms, 1ms, [&] { ++never; });
  }
  std::promise<void> later;
  // Waiting 80 ms goes past the 20 ms deadline of the destroyed timer and gives the one-shot timer
  // time to repeat, if either were still active.
  queue.after(80ms, [&] { later.set_value(); });
  later.get_future().get();
  EXPECT_EQ(once.load(), 1);
  EXPECT_EQ(never.load(), 0);
}

}  // namespace
}  // namespace varnox::platform
