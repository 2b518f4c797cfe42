/*
 * Raises real signals in the test process and checks that TerminationSignals turns them into calls
 * on the Qt thread, in the order raised. The inner scope bounds its life, so the handler found
 * before it can be compared with the one left after.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <QThread>
#include <vector>

#include "platform/ui-bridge/TerminationSignals.hpp"
#include "tests/platform/ui-bridge/QtTestLoop.hpp"

namespace varnox::platform {
namespace {

// With no new action given, sigaction() only reads the one installed.
void* handlerOf(int signal) {
  struct sigaction current {};
  ::sigaction(signal, nullptr, &current);
  return reinterpret_cast<void*>(current.sa_handler);
}

TEST(TerminationSignalsTest, EachSignalBecomesOneCallOnTheQtThreadAndTheOldHandlersComeBack) {
  test::qtCoreApplication();
  void* before = handlerOf(SIGTERM);
  std::vector<int> heard;
  bool onQtThread = false;
  {
    TerminationSignals termination([&](int signal) {
      heard.push_back(signal);
      onQtThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    ASSERT_EQ(::raise(SIGTERM), 0);
    // Each signal is raised just once, since the first SIGTERM puts the default action back.
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_TRUE(test::runQtEventsUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<int>{SIGTERM, SIGINT}));
    EXPECT_TRUE(onQtThread);
    EXPECT_EQ(handlerOf(SIGTERM), reinterpret_cast<void*>(SIG_DFL)) << "a second SIGTERM ends the process";
  }
  EXPECT_EQ(handlerOf(SIGTERM), before);
}

}  // namespace
}  // namespace varnox::platform
