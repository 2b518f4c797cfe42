#pragma once

#include <QMainWindow>
#include <string_view>

namespace varnox::app {

// The main window "Varnox", 960 × 660 by default, with the dashboard as its
// content. It is deleted when closed, so each opening shows a fresh dashboard.
class MainWindow final : public QMainWindow {
 public:
  static constexpr int defaultWidth = 960;
  static constexpr int defaultHeight = 660;

  // Takes the content.
  explicit MainWindow(QWidget* content);

  // Shows a one-time notice at the foot of the window.
  void showNotice(std::string_view notice);
};

}  // namespace varnox::app
