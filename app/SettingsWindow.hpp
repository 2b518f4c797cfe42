#pragma once

#include <QWidget>
#include <functional>

namespace varnox::app {

// The settings window, fixed at 480 × 480 and centred, with the preferences
// form as its content. Every time it is shown it calls `onShow`, which
// reloads the preferences it edits.
class SettingsWindow final : public QWidget {
 public:
  static constexpr int side = 480;

  // Takes the content.
  SettingsWindow(std::function<void()> onShow, QWidget* content);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::function<void()> onShow_;
};

}  // namespace varnox::app
