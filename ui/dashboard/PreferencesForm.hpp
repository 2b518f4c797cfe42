#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>

#include "core/model/QualityPreset.hpp"
#include "core/model/UserPreferences.hpp"
#include "core/store/HostStore.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace varnox::ui {

// A preferences record that belongs to whoever shows the form: reading
// gives the record now, writing replaces it in its owner.
struct PreferencesBinding {
  std::function<UserPreferences()> get;
  std::function<void(const UserPreferences&)> set;
};

// The stream and viewer preferences as a grouped form: presets, video,
// audio and connectivity, and the viewer's hotkeys. Every change that alters
// the record stores the whole record at once; there is no save step. When
// another editor stores the preferences (another window, a session), the
// form takes the stored record into its owner and shows it, without storing.
class PreferencesFormContent final : public QWidget {
 public:
  PreferencesFormContent(PreferencesBinding preferences, HostStore& store, QWidget* parent = nullptr);
  ~PreferencesFormContent() override;

  // Shows what the binding holds now; for owners that replaced the record.
  void refresh();

 private:
  // Applies a change to a copy and, when it altered the record, writes and stores it.
  void edit(const std::function<void(UserPreferences&)>& change);
  void pressPreset(QualityPreset preset);
  void storeChanged();

  PreferencesBinding preferences_;
  HostStore& store_;
  int storeObserver_ = 0;
  bool showing_ = false;
  std::array<QPushButton*, 5> presets_{};
  QComboBox* codec_;
  QComboBox* maxFps_;
  QComboBox* scale_;
  QSlider* bitrate_;
  QLabel* bitrateValue_;
  QCheckBox* autoBitrate_;
  QCheckBox* clientCursor_;
  QCheckBox* statsHud_;
  QCheckBox* audio_;
  QCheckBox* autoReconnect_;
  QSlider* scrollSpeed_;
  QLabel* scrollSpeedValue_;
};

// The dashboard's preferences sheet, 480 × 500: a title row with Done over
// the form. Done stores the record once more and closes the sheet.
class PreferencesSheet final : public QWidget {
 public:
  static constexpr int width = 480;
  static constexpr int height = 500;

  PreferencesSheet(PreferencesBinding preferences, HostStore& store, std::function<void()> dismiss,
                   QWidget* parent = nullptr);
  PreferencesFormContent* form() const { return form_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PreferencesFormContent* form_;
};

}  // namespace varnox::ui
