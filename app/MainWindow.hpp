#pragma once

#include <QMainWindow>
#include <string_view>

namespace varnox::app {

// The main window "Varnox", 960 × 660 by default. Its content is the
// dashboard; this build has none yet, and the window says so. It is deleted
// when closed, so each opening shows a fresh dashboard.
class MainWindow final : public QMainWindow {
 public:
  static constexpr int defaultWidth = 960;
  static constexpr int defaultHeight = 660;

  MainWindow();

  // Shows a one-time notice at the foot of the window.
  void showNotice(std::string_view notice);
};

}  // namespace varnox::app
