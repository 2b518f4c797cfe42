#pragma once

#include <QApplication>
#include <cstdlib>
#include <string>

#include "ui/common/Theme.hpp"

// Fontconfig keeps a cache that it never frees, which the leak checker of
// the sanitizer build would report at exit of every program that draws text.
// Weak, so that every test file may include this and one copy is kept.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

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
