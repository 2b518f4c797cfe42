/*
 * Checks how follow() and watch() tie callbacks on observables to the life of a QObject. The
 * fixture's executor posts to the Qt thread, so a test sets values, runs the queued Qt events and
 * then compares what its callback recorded. Owners made with new are deleted part way through a
 * test to show that their callbacks end with them.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui-bridge/ObservableBinding.hpp"
#include "tests/platform/ui-bridge/QtTestLoop.hpp"

namespace varnox::platform {
namespace {

class ObservableBindingTest : public ::testing::Test {
 protected:
  MainExecutor& main = test::qtTestMainExecutor();
};

TEST_F(ObservableBindingTest, AppliesTheValueAtOnceAndEveryRealChangeWhileTheOwnerLives) {
  Observable<int> value(main, 1);
  auto* owner = new QObject;
  std::vector<int> applied;
  follow(value, owner, [&](int v) { applied.push_back(v); });
  EXPECT_EQ(applied, std::vector<int>{1});

  value.set(2);
  // Setting the same value again must add no entry: 1, 2, 2, 3 is recorded as 1, 2, 3.
  value.set(2);
  value.set(3);
  test::drainQtEvents();
  EXPECT_EQ(applied, (std::vector<int>{1, 2, 3}));

  delete owner;
  value.set(4);
  test::drainQtEvents();
  EXPECT_EQ(applied, (std::vector<int>{1, 2, 3}));
}

TEST_F(ObservableBindingTest, AChangeStillOnItsWayWhenBoundIsNotAppliedTwice) {
  Observable<std::string> value(main, "old");
  value.set("new");  // its notification is queued, not yet delivered
  QObject owner;
  std::vector<std::string> applied;
  follow(value, &owner, [&](const std::string& v) { applied.push_back(v); });
  test::drainQtEvents();
  // Binding already applied "new", so the notification that arrives later must not add a second
  // entry.
  EXPECT_EQ(applied, std::vector<std::string>{"new"});
}

TEST_F(ObservableBindingTest, ChangesMadeOnAnotherThreadAreAppliedOnTheOwnersThread) {
  Observable<int> value(main, 0);
  QObject owner;
  std::vector<int> applied;
  bool onOwnerThread = true;
  follow(value, &owner, [&](int v) {
    onOwnerThread = onOwnerThread && QThread::currentThread() == owner.thread();
    applied.push_back(v);
  });
  std::thread writer([&] {
    for (int i = 1; i <= 50; ++i) value.set(i);
  });
  writer.join();
  // The binding recorded 0 at once, so back() has an element from the start. The test asks for the
  // last value and a rising order, not for all 50 values.
  ASSERT_TRUE(test::runQtEventsUntil([&] { return applied.back() == 50; }));
  EXPECT_TRUE(onOwnerThread);
  EXPECT_TRUE(std::is_sorted(applied.begin(), applied.end()));
}

TEST_F(ObservableBindingTest, WatchHearsEveryObservableButNotTheStartAndEndsWithItsOwner) {
  Observable<bool> listening(main, false);
  Observable<std::string> client(main, "");
  auto* owner = new QObject;
  int changes = 0;
  watch(
      owner, [&] { ++changes; }, listening, client);
  test::drainQtEvents();
  EXPECT_EQ(changes, 0);

  listening.set(true);
  client.set("Studio");
  client.set("Studio");
  test::drainQtEvents();
  // One call for listening and one for client; the repeated "Studio" counts for nothing.
  EXPECT_EQ(changes, 2);

  delete owner;
  listening.set(false);
  test::drainQtEvents();
  EXPECT_EQ(changes, 2);
}

TEST_F(ObservableBindingTest, AnOwnerDeletedByAnEarlierObserverOfTheSameChangeIsNotCalled) {
  Observable<int> value(main, 0);
  auto* owner = new QObject;
  int laterCalls = 0;
  QObject first;
  follow(value, &first, [&](int v) {
    // The binding itself calls this with 0, so the check on 1 keeps owner alive until the change
    // is delivered.
    if (v == 1) delete owner;
  });
  follow(value, owner, [&](int v) { laterCalls += v; });
  value.set(1);
  test::drainQtEvents();
  // Binding adds 0, so the sum leaves 0 only if the value 1 reaches the deleted owner.
  EXPECT_EQ(laterCalls, 0);
}

}  // namespace
}  // namespace varnox::platform
