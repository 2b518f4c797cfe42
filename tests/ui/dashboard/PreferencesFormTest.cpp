/*
 * Drives the preferences form and its sheet through their widgets and checks three places against
 * each other: what the widgets show, the record an owner holds behind a binding, and what the host
 * store loads back. The fixture counts notifications for the preferences key, so a test can tell a
 * change stored once from one stored twice or not at all. Widgets are looked up by object name, so
 * renaming one in the form breaks these tests.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "core/model/InputMode.hpp"
#include "tests/ui/common/Screenshots.hpp"
#include "tests/ui/dashboard/DashboardFixture.hpp"
#include "ui/dashboard/PreferencesForm.hpp"

namespace varnox::test {
namespace {

using ui::PreferencesBinding;
using ui::PreferencesFormContent;
using ui::PreferencesSheet;

// One editor's own record, as the dashboard or the application holds it.
struct Owner {
  UserPreferences record;
  // The first function hands out a copy of the record and the second replaces it whole. Both
  // capture this, so an Owner must stay in place and outlive the form; declared before the form,
  // it is destroyed after it.
  PreferencesBinding binding() {
    return {[this] { return record; }, [this](const UserPreferences& p) { record = p; }};
  }
};

class PreferencesFormTest : public DashboardTest {
 protected:
  PreferencesFormTest() {
    observer_ = defaults.addObserver([this](const std::string& key) {
      if (key == HostStore::prefsKey) ++stores;
    });
  }
  // The callback captures this, so it has to be gone before the fixture is.
  ~PreferencesFormTest() override { defaults.removeObserver(observer_); }

  // Notifications for the preferences key since the fixture was built, or since a test last set it
  // to zero.
  int stores = 0;

 private:
  int observer_ = 0;
};

TEST_F(PreferencesFormTest, AFreshInstallationShowsTheDefaultsAndShowingStoresNothing) {
  Owner owner;
  PreferencesFormContent form(owner.binding(), hostStore);
  form.resize(480, 480);
  form.show();
  drainQtEvents();
  EXPECT_EQ(child<QComboBox>(&form, "preferredCodec")->currentText(), "HEVC 4:2:0 (Balanced)");
  EXPECT_EQ(child<QComboBox>(&form, "maxFrameRate")->currentText(), "60 FPS");
  EXPECT_EQ(child<QComboBox>(&form, "hidpiScale")->currentText(), "2.0× (Sharp)");
  EXPECT_EQ(child<QLabel>(&form, "bitrateCapValue")->text(), "25 Mbps");
  EXPECT_EQ(child<QLabel>(&form, "scrollSpeedValue")->text(), "1.00×");
  EXPECT_TRUE(child<QCheckBox>(&form, "autoBitrate")->isChecked());
  EXPECT_TRUE(child<QCheckBox>(&form, "clientCursor")->isChecked());
  EXPECT_FALSE(child<QCheckBox>(&form, "showStatsHud")->isChecked());
  EXPECT_TRUE(child<QCheckBox>(&form, "audioEnabled")->isChecked());
  EXPECT_TRUE(child<QCheckBox>(&form, "autoReconnect")->isChecked());
  // Filling the widgets from the record must not pass for a user's edit; a change handler that
  // fired during construction or showing would raise this count.
  EXPECT_EQ(stores, 0);
  saveScreenshot(form, "preferences-form-defaults");
}

TEST_F(PreferencesFormTest, EachChangeStoresTheWholeRecordOnceAndKeepsWhatTheFormDoesNotShow) {
  Owner owner;
  owner.record.customShortcuts.push_back(CustomShortcut{Uuid::random(), "Paste", {29, 47}});
  owner.record.defaultInputMode = InputMode::directTouch;
  owner.record.trackpadSensitivity = 1.7;
  // Copied before the form exists, so the later comparison is with values the form had no chance
  // to touch.
  const UserPreferences hidden = owner.record;
  PreferencesFormContent form(owner.binding(), hostStore);
  form.show();

  child<QCheckBox>(&form, "showStatsHud")->click();
  EXPECT_EQ(stores, 1);
  EXPECT_TRUE(hostStore.loadPreferences().showStatsHud) << "stored before any Done";
  child<QComboBox>(&form, "maxFrameRate")->setCurrentIndex(3);
  // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the test emits
  // it by hand. The count then goes from 1 to 2: index change and signal together store once.
  Q_EMIT child<QComboBox>(&form, "maxFrameRate")->activated(3);
  EXPECT_EQ(stores, 2);
  EXPECT_EQ(hostStore.loadPreferences().maxFps, 120);
  // Every step of a dragged slider is a change, the ends included.
  auto* bitrate = child<QSlider>(&form, "bitrateCap");
  // The count is 2 here. Going from the default 25 to 1 and then to 100 are two real changes,
  // which makes 4; setValue with the value already held would emit nothing.
  bitrate->setValue(1);
  EXPECT_EQ(child<QLabel>(&form, "bitrateCapValue")->text(), "1 Mbps");
  bitrate->setValue(100);
  EXPECT_EQ(child<QLabel>(&form, "bitrateCapValue")->text(), "100 Mbps");
  EXPECT_EQ(stores, 4);
  auto* scroll = child<QSlider>(&form, "scrollSpeed");
  scroll->setValue(scroll->minimum());
  EXPECT_EQ(child<QLabel>(&form, "scrollSpeedValue")->text(), "0.40×");
  scroll->setValue(scroll->maximum());
  EXPECT_EQ(child<QLabel>(&form, "scrollSpeedValue")->text(), "2.50×");

  UserPreferences stored = hostStore.loadPreferences();
  EXPECT_EQ(stored, owner.record);
  EXPECT_EQ(stored.customShortcuts, hidden.customShortcuts);
  EXPECT_EQ(stored.defaultInputMode, InputMode::directTouch);
  EXPECT_EQ(stored.trackpadSensitivity, 1.7);
}

TEST_F(PreferencesFormTest, PresetsSetTheirFourFieldsOnlyAndStoreOnEveryPress) {
  struct Case {
    const char* preset;
    VideoCodec codec;
    std::int64_t mbps;
    std::int64_t fps;
  };
  for (Case c : {Case{"low_bw", VideoCodec::hevc420, 4, 30}, Case{"crisp_444", VideoCodec::hevc444, 40, 60},
                 Case{"gaming_120", VideoCodec::hevc420, 65, 120}}) {
    SCOPED_TRACE(c.preset);
    Owner owner;
    // These values differ from the defaults (automatic bitrate on, scale 2.0, client cursor on,
    // speed 1.00), so a preset that rebuilt the record instead of editing four fields would be
    // noticed.
    owner.record.autoBitrate = false;
    owner.record.targetScale = 1.5;
    owner.record.clientCursor = false;
    owner.record.scrollSpeed = 3.0;
    PreferencesFormContent form(owner.binding(), hostStore);
    EXPECT_EQ(child<QLabel>(&form, "scrollSpeedValue")->text(), "3.00×") << "shown as it is";
    auto* preset = child<QPushButton>(&form, (std::string("preset:") + c.preset).c_str());
    // Reset for each case, after the form is built, so that only the press below is counted.
    stores = 0;
    preset->click();
    EXPECT_EQ(owner.record.preferredCodec, c.codec);
    EXPECT_EQ(owner.record.bitrateMbps, c.mbps);
    EXPECT_EQ(owner.record.maxFps, c.fps);
    EXPECT_TRUE(owner.record.autoBitrate) << "a preset turns ABR on";
    EXPECT_EQ(owner.record.targetScale, 1.5);
    EXPECT_FALSE(owner.record.clientCursor);
    EXPECT_EQ(owner.record.scrollSpeed, 3.0) << "out of the slider's range, kept until the slider moves";
    EXPECT_EQ(hostStore.loadPreferences(), owner.record);
    EXPECT_EQ(child<QLabel>(&form, "bitrateCapValue")->text(), QString::number(c.mbps) + " Mbps");
    EXPECT_GE(stores, 1);
  }
}

TEST_F(PreferencesFormTest, AFormTakesWhatAnotherWindowStoredWithoutStoringItAgain) {
  // Two separate records over one store: a change can pass from one form to the other only through
  // hostStore.
  Owner dashboard;
  Owner settings;
  PreferencesFormContent sheet(dashboard.binding(), hostStore);
  PreferencesFormContent window(settings.binding(), hostStore);
  child<QCheckBox>(&window, "audioEnabled")->click();
  EXPECT_EQ(stores, 1);
  auto* audio = child<QCheckBox>(&sheet, "audioEnabled");
  ASSERT_TRUE(runQtEventsUntil([&] { return !audio->isChecked(); }));
  EXPECT_FALSE(dashboard.record.audioEnabled) << "the owner's record follows the store";
  // Lets anything still queued run first, so that a sheet storing the change back would be counted
  // by the next check.
  drainQtEvents();
  EXPECT_EQ(stores, 1);

  // A record that matches no choice shows none and stays as it is.
  UserPreferences odd = hostStore.loadPreferences();
  // 45 matches no entry of the frame rate box, and -1 is Qt's index for no selection. The owner's
  // record must still take the 45.
  odd.maxFps = 45;
  hostStore.savePreferences(odd);
  auto* fps = child<QComboBox>(&sheet, "maxFrameRate");
  ASSERT_TRUE(runQtEventsUntil([&] { return fps->currentIndex() == -1; }));
  EXPECT_EQ(dashboard.record.maxFps, 45);
}

TEST_F(PreferencesFormTest, DoneStoresOnceMoreAndClosesTheSheet) {
  Owner owner;
  // The test puts 33 in the owner's record only and edits no widget, so the store can hold it at
  // the end only because the sheet wrote the record.
  owner.record.bitrateMbps = 33;
  int dismissed = 0;
  PreferencesSheet sheet(owner.binding(), hostStore, [&] { ++dismissed; });
  EXPECT_EQ(sheet.size(), QSize(480, 500));
  sheet.show();
  drainQtEvents();
  saveScreenshot(sheet, "preferences-sheet");
  child<QPushButton>(&sheet, "preferencesDone")->click();
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(hostStore.loadPreferences().bitrateMbps, 33);
}

}  // namespace
}  // namespace varnox::test
