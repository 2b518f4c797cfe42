#pragma once

// One Qt application per test process, on a private X server, for the tests
// that draw: made by the first test that asks, kept until the process ends.

#include <stdlib.h>

#include <QApplication>

#include "tests/support/x11/XvfbServer.hpp"

namespace varnox::test {

inline QApplication& guiTestApplication() {
  static test::XvfbServer* server = new test::XvfbServer();
  static QApplication* application = [] {
    setenv("DISPLAY", server->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No session bus: nothing of the desktop the tests run on is reached.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    static int argc = 1;
    static char name[] = "varnox_viewer_session_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *application;
}

}  // namespace varnox::test
