/*
 * Checks when and where a watched value tells its observers of a change. A change only queues the
 * calls; they run when the test pumps its own AsioMainExecutor with runUntil or runFor. Each test
 * therefore sets first, pumps next and then looks at what was heard. The observers write to locals
 * of the test without a lock, since they run on the pumping thread.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Observable.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;

TEST(ObservableTest, ObserversHearEachRealChangeInOrderOnTheMainExecutor) {
  AsioMainExecutor main;
  Observable<std::string> phase(main, "idle");
  std::vector<std::string> heard;
  bool onMain = true;
  ObservationToken token = phase.observe([&](const std::string& value) {
    onMain = onMain && main.isCurrent();
    heard.push_back(value);
  });

  std::thread other([&] {
    EXPECT_TRUE(phase.set("connecting"));
    // Setting the value already held returns false and queues nothing, so these four calls leave
    // three entries in heard. The last one counts although "idle" was the initial value, because
    // "connected" came between.
    EXPECT_FALSE(phase.set("connecting"));
    EXPECT_TRUE(phase.set("connected"));
    EXPECT_TRUE(phase.set("idle"));
  });
  other.join();
  EXPECT_EQ(phase.get(), "idle");
  ASSERT_TRUE(main.runUntil([&] { return heard.size() == 3; }, 5s));
  // Pumping on after the third entry gives a surplus fourth call the chance to show up before the
  // comparison.
  main.runFor(10ms);
  EXPECT_EQ(heard, (std::vector<std::string>{"connecting", "connected", "idle"}));
  EXPECT_TRUE(onMain);
}

TEST(ObservableTest, AReleasedTokenOrADestroyedValueStopsTheCalls) {
  AsioMainExecutor main;
  int calls = 0;
  {
    Observable<int> value(main, 0);
    ObservationToken token = value.observe([&](int) { ++calls; });
    value.set(1);
    // The change to 1 is still queued here, so the release has to silence calls already waiting as
    // well as later ones.
    token.reset();
    value.set(2);
    main.runFor(10ms);
    EXPECT_EQ(calls, 0);

    ObservationToken again = value.observe([&](int) { ++calls; });
    value.set(3);
  }
  // The change was queued before the value went away; nobody is left to hear it.
  main.runFor(10ms);
  EXPECT_EQ(calls, 0);
}

TEST(ObservableTest, AnObserverMayRemoveAnotherWhileBeingCalled) {
  AsioMainExecutor main;
  Observable<int> value(main, 0);
  ObservationToken second;
  int secondCalls = 0;
  // Both observers are due for the same change. The first releases the second's token before its
  // turn comes, so the second must be skipped even though it was registered when the value
  // changed.
  ObservationToken first = value.observe([&](int) { second.reset(); });
  second = value.observe([&](int) { ++secondCalls; });
  value.set(1);
  main.runFor(10ms);
  EXPECT_EQ(secondCalls, 0);
}

TEST(ObservableTest, AnObserverDoesNotHearOfAChangeMadeBeforeItCame) {
  AsioMainExecutor main;
  Observable<int> value(main, 0);
  // Still undelivered when the observer arrives, yet it must hear only the 2.
  value.set(1);
  std::vector<int> heard;
  ObservationToken token = value.observe([&](int changed) { heard.push_back(changed); });
  value.set(2);
  main.runFor(10ms);
  EXPECT_EQ(heard, std::vector<int>{2});
}

}  // namespace
}  // namespace varnox::platform
