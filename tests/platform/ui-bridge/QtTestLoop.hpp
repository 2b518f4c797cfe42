#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <chrono>
#include <functional>

#include "platform/ui-bridge/QtMainExecutor.hpp"

namespace varnox::test {

// The Qt application of a test program that needs an event loop but no
// windows; made on first use and kept.
inline QCoreApplication& qtCoreApplication() {
  if (QCoreApplication* existing = QCoreApplication::instance()) return *existing;
  static int argc = 1;
  static char name[] = "varnox-test";
  static char* argv[] = {name, nullptr};
  return *new QCoreApplication(argc, argv);
}

// Runs the thread's Qt events until `done` holds or `limit` has passed;
// returns `done()`.
inline bool runQtEventsUntil(const std::function<bool()>& done,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return done();
}

// Runs what is queued now (and what that queues in turn) on the Qt thread.
inline void drainQtEvents() {
  for (int round = 0; round < 8; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The main executor of the test program, on the thread of its Qt
// application (made here when the test has made none), kept for the run:
// work of a test may still be queued when it ends.
inline platform::QtMainExecutor& qtTestMainExecutor() {
  qtCoreApplication();
  static auto* executor = new platform::QtMainExecutor;
  return *executor;
}

}  // namespace varnox::test
