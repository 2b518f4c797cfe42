#pragma once

#include <QApplication>
#include <cstdlib>
#include <string>

#include "ui/common/Theme.hpp"

namespace varnox::test {

// The one Qt application of a test program, in the windows' dark theme,
// made on first use and kept. Without a platform named in QT_QPA_PLATFORM it
// draws offscreen; a test that wants a real X server (Xvfb) sets DISPLAY and
// QT_QPA_PLATFORM=xcb before the first call.
inline QApplication& qtTestApplication() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "varnox-test";
  static char* argv[] = {name, nullptr};
  auto* application = new QApplication(argc, argv);
  ui::theme::applyDarkTheme(*application);
  return *application;
}

}  // namespace varnox::test
