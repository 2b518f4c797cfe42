/*
 * Checks that QtMainExecutor runs posted work on the Qt application's thread, in order, and drops
 * what is still queued when it is destroyed. Both tests share one application, made on first use,
 * and run its events themselves: one through exec(), the other through processEvents().
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <thread>
#include <vector>

#include "platform/ui-bridge/QtMainExecutor.hpp"

namespace varnox::platform {
namespace {

QCoreApplication& application() {
  // QCoreApplication keeps referring to argc and argv, so these must live as long as it does.
  static int argc = 1;
  static char name[] = "varnox_platform_ui_bridge_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

TEST(QtMainExecutorTest, WorkFromOtherThreadsRunsOnTheMainThreadInTheOrderPosted) {
  QCoreApplication& app = application();
  QtMainExecutor main;
  EXPECT_TRUE(main.isCurrent());
  std::vector<int> order;
  bool allOnMain = true;
  std::thread poster([&] {
    EXPECT_FALSE(main.isCurrent());
    for (int i = 0; i < 100; ++i) {
      main.post([&, i] {
        allOnMain = allOnMain && main.isCurrent() && QThread::currentThread() == app.thread();
        order.push_back(i);
        // The last item ends the loop; order and allOnMain are read only after exec() returns.
        if (i == 99) app.quit();
      });
    }
  });
  // Ends the loop even if the work never comes, so that a fault fails instead of hanging.
  QTimer::singleShot(10000, &app, [&] { app.quit(); });
  app.exec();
  poster.join();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(allOnMain);
}

TEST(QtMainExecutorTest, WorkStillQueuedWhenTheExecutorGoesIsDropped) {
  QCoreApplication& app = application();
  bool ran = false;
  {
    QtMainExecutor main;
    main.post([&] { ran = true; });
  }
  app.processEvents();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace varnox::platform
