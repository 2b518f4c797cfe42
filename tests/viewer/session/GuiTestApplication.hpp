#pragma once

// One Qt application per test process, on a private X server, for the tests
// that draw: made by the first test that asks, kept until the process ends.

#include <stdlib.h>

#include <QApplication>
#include <string>

#include "tests/support/x11/XvfbServer.hpp"

namespace varnox::test {

inline XvfbServer& guiTestServer() {
  static test::XvfbServer* server = new test::XvfbServer();
  return *server;
}

inline QApplication& guiTestApplication() {
  static QApplication* application = [] {
    setenv("DISPLAY", guiTestServer().display().c_str(), 1);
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

// The application's X server, for other clients of the tests.
inline const std::string& guiTestDisplay() {
  guiTestApplication();
  return guiTestServer().display();
}

}  // namespace varnox::test
