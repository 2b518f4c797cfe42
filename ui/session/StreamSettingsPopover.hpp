#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/model/UserPreferences.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace varnox {
class SessionController;
}

namespace varnox::ui {

// The stream settings of a running session: presets, codec, frame-rate cap,
// scale, bitrate cap, the stream switches and the statistics line, with a
// summary of the stream in effect and a key-frame request. It edits only the
// session's own copy of the preferences and calls the session's operations;
// its controls show the session's values and follow every change of them,
// whoever made it, without writing them back.
class StreamSettingsPopover : public QWidget {
 public:
  static constexpr int width = 340;

  explicit StreamSettingsPopover(std::shared_ptr<SessionController> controller, QWidget* parent = nullptr);

 private:
  void buildPresets();
  void buildPickers();
  void buildBitrate();
  void buildToggles();
  void buildFooter();
  // Writes one setting into the session's preferences.
  void edit(const std::function<void(UserPreferences&)>& change);
  void preferencesChanged(const UserPreferences& preferences);
  void showPreferences(const UserPreferences& preferences);
  void refreshFooter();

  std::shared_ptr<SessionController> controller_;
  // The values the change rules last saw; none before the first.
  std::optional<UserPreferences> seen_;

  QComboBox* codec_ = nullptr;
  QComboBox* maxFps_ = nullptr;
  QComboBox* scale_ = nullptr;
  QLabel* bitrateValue_ = nullptr;
  QSlider* bitrate_ = nullptr;
  QCheckBox* autoBitrate_ = nullptr;
  QCheckBox* clientCursor_ = nullptr;
  QCheckBox* statsHud_ = nullptr;
  QLabel* footer_ = nullptr;
  QPushButton* keyframe_ = nullptr;
};

}  // namespace varnox::ui
