#pragma once

#include <QWidget>
#include <functional>

namespace varnox::app {

// The settings window, fixed at 480 × 480 and centred. Its content is the
// preferences form; this build has none yet, and the window says so. Every
// time it is shown it calls `onShow`, which reloads the preferences it edits.
class SettingsWindow final : public QWidget {
 public:
  static constexpr int side = 480;

  explicit SettingsWindow(std::function<void()> onShow);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::function<void()> onShow_;
};

}  // namespace varnox::app
