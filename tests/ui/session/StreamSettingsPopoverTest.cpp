/*
 * Drives the stream settings popover on a live session controller and checks both directions: an
 * edit in a widget must reach the preferences and go out as a stream config, and a change in the
 * controller must reach the widgets. Tests call open() first, which builds both objects and
 * empties the log; then they act, settle() the event loop and count the "updateStreamConfig"
 * entries. The count runs on until log.take() empties the log, so steps checked apart need a
 * take() between them.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "tests/ui/common/Screenshots.hpp"
#include "tests/ui/session/SessionViewFixture.hpp"
#include "ui/session/StreamSettingsPopover.hpp"

namespace varnox {
namespace {

class StreamSettingsTest : public test::SessionFixture {
 protected:
  void open(const UserPreferences& preferences = {}) {
    controller = makeController(test::studioHost(), "linux", preferences);
    popover = std::make_unique<ui::StreamSettingsPopover>(controller);
    popover->show();
    settle();
    log.take();
  }
  template <typename Widget>
  Widget& control(const char* name) {
    auto* found = popover->findChild<Widget*>(name);
    EXPECT_NE(found, nullptr) << name;
    return *found;
  }
  int configsSent() {
    settle();
    return log.count("updateStreamConfig");
  }
  void choose(const char* picker, int index) {
    auto& box = control<QComboBox>(picker);
    // Setting the index from code does not raise activated(), which Qt keeps for a choice by the
    // user, so it is emitted by hand. It also goes out when the index stays the same, as when 120
    // FPS is chosen twice.
    box.setCurrentIndex(index);
    emit box.activated(index);
    settle();
  }
  UserPreferences preferences() { return controller->preferences().get(); }

  std::shared_ptr<SessionController> controller;
  std::unique_ptr<ui::StreamSettingsPopover> popover;
};

TEST_F(StreamSettingsTest, ShowsTheSessionsSettingsWithoutSendingThem) {
  UserPreferences start;
  start.preferredCodec = VideoCodec::h264420;
  start.maxFps = 120;
  start.targetScale = 1.5;
  start.bitrateMbps = 42;
  start.autoBitrate = false;
  start.clientCursor = false;
  open(start);
  EXPECT_EQ(configsSent(), 0);
  EXPECT_EQ(control<QComboBox>("codec").currentText(), "H.264 (Compatibility)");
  EXPECT_EQ(control<QComboBox>("maxFps").currentText(), "120 FPS");
  EXPECT_EQ(control<QComboBox>("hidpiScale").currentText(), "1.5×");
  EXPECT_EQ(control<QSlider>("bitrate").value(), 42);
  EXPECT_EQ(control<QLabel>("bitrateValue").text(), "42 Mbps");
  EXPECT_FALSE(control<QCheckBox>("autoBitrate").isChecked());
  EXPECT_FALSE(control<QCheckBox>("clientCursor").isChecked());
  EXPECT_FALSE(control<QCheckBox>("statsHud").isChecked());
  test::saveScreenshot(*popover, "settings-content");
}

TEST_F(StreamSettingsTest, ValuesOutsideTheListsShowNoChoiceAndAreKept) {
  UserPreferences odd;
  odd.maxFps = 144;
  odd.targetScale = 1.25;
  odd.bitrateMbps = 250;
  open(odd);
  EXPECT_EQ(control<QComboBox>("maxFps").currentIndex(), -1);
  EXPECT_EQ(control<QComboBox>("hidpiScale").currentIndex(), -1);
  // The slider clamps 250 to its end for display. Were that clamped value written back, merely
  // opening the popover would cut the stored bitrate to 100.
  EXPECT_EQ(control<QSlider>("bitrate").value(), 100);
  EXPECT_EQ(preferences(), odd);
  EXPECT_EQ(configsSent(), 0);
}

TEST_F(StreamSettingsTest, EachPickerAndSwitchStoresItsValueAndSendsOnce) {
  open();
  choose("codec", 2);
  EXPECT_EQ(preferences().preferredCodec, VideoCodec::h264420);
  EXPECT_EQ(configsSent(), 1);
  log.take();
  choose("maxFps", 3);
  EXPECT_EQ(preferences().maxFps, 120);
  choose("hidpiScale", 0);
  EXPECT_EQ(preferences().targetScale, 1.0);
  EXPECT_EQ(configsSent(), 2);
  log.take();
  // Choosing what is already chosen changes nothing and sends nothing.
  choose("maxFps", 3);
  EXPECT_EQ(configsSent(), 0);

  control<QCheckBox>("autoBitrate").click();
  EXPECT_FALSE(preferences().autoBitrate);
  control<QCheckBox>("clientCursor").click();
  EXPECT_FALSE(preferences().clientCursor);
  EXPECT_EQ(configsSent(), 2);
  ASSERT_FALSE(client().configs.empty());
  // A config carries the full set of settings, so the codec and frame rate chosen earlier must
  // still be in the one the last switch sent.
  const SessionStreamConfig& last = client().configs.back();
  EXPECT_EQ(last.codec, VideoCodec::h264420);
  EXPECT_EQ(last.maxFps, 120);
  EXPECT_EQ(last.autoBitrate, false);
  EXPECT_EQ(last.clientCursor, false);
  // Saved as the session's preferences.
  EXPECT_EQ(store.loadPreferences(), preferences());
}

TEST_F(StreamSettingsTest, SliderSendsOnlyWhenLetGo) {
  open();
  auto& slider = control<QSlider>("bitrate");
  // A handle held down marks a drag: label and preference follow each value, while the config
  // waits for the release. Three values therefore give one send, with the last one as 73 × 1000 =
  // 73000 kbps.
  slider.setSliderDown(true);
  for (int mbps : {26, 40, 73}) {
    slider.setValue(mbps);
    settle();
    EXPECT_EQ(control<QLabel>("bitrateValue").text(), QString::number(mbps) + " Mbps");
    EXPECT_EQ(preferences().bitrateMbps, mbps);
  }
  EXPECT_EQ(configsSent(), 0);
  slider.setSliderDown(false);
  EXPECT_EQ(configsSent(), 1);
  EXPECT_EQ(client().configs.back().bitrateKbps, 73000);
  log.take();
  // Its ends are 1 and 100.
  slider.setValue(0);
  settle();
  EXPECT_EQ(preferences().bitrateMbps, 1);
  slider.setValue(500);
  settle();
  EXPECT_EQ(preferences().bitrateMbps, 100);
  // A step by keyboard is a whole edit.
  EXPECT_EQ(configsSent(), 2);
}

TEST_F(StreamSettingsTest, APresetSendsOnceAndOnceMoreForEachWatchedValueItChanged) {
  struct Case {
    const char* button;
    UserPreferences start;
    int configs;
  };
  UserPreferences h264NoAuto;
  h264NoAuto.preferredCodec = VideoCodec::h264420;
  h264NoAuto.autoBitrate = false;
  const Case cases[] = {
      // Codec, frame rate and bitrate as they were: only the preset's own.
      {"preset_balanced", {}, 1},
      // The codec changes; the frame rate stays at 60.
      {"preset_crisp_444", {}, 2},
      // Codec, frame rate and automatic bitrate change.
      {"preset_gaming_120", h264NoAuto, 4},
  };
  // Expected sends are one for the preset plus one for each watched value that differs: from
  // h264NoAuto, gaming changes three, so 1 + 3 = 4. Its bitrate change from 25 to 65 Mbps adds
  // none.
  for (const Case& c : cases) {
    open(c.start);
    control<QPushButton>(c.button).click();
    EXPECT_EQ(configsSent(), c.configs) << c.button;
    popover.reset();
  }
  // The controller of the last case is still held, so this toast depends on the order of the
  // cases.
  EXPECT_EQ(controller->toastMessage().get(), "Preset: Gaming 120Hz (65 Mbps)");
}

TEST_F(StreamSettingsTest, FollowsChangesMadeElsewhere) {
  open();
  // The engine falls back from a codec this computer cannot decode.
  UserPreferences fallback = preferences();
  fallback.preferredCodec = VideoCodec::hevc444;
  controller->preferences().set(fallback);
  EXPECT_EQ(configsSent(), 1);
  EXPECT_EQ(control<QComboBox>("codec").currentText(), "HEVC 4:4:4 (Crisp Text)");

  auto& statsHud = control<QCheckBox>("statsHud");
  controller->toggleStatsHud();
  settle();
  EXPECT_TRUE(statsHud.isChecked());
  // The click flips the box itself as well as the engine's flag; both must end up off, not undo
  // each other.
  statsHud.click();
  settle();
  EXPECT_FALSE(controller->showStatsHud().get());
  EXPECT_FALSE(statsHud.isChecked());
  // Still the one from the codec: the stats switch is no part of the stream config.
  EXPECT_EQ(configsSent(), 1);
}

TEST_F(StreamSettingsTest, FooterAndKeyframe) {
  open();
  // The label holds non-breaking spaces; the replacement works on a copy of its text.
  EXPECT_EQ(control<QLabel>("footer").text().replace(QChar::Nbsp, u' '), "HEVC · 25 Mbps · 0.0% loss · FEC 0");
  SessionStats stats;
  stats.activeCodec = VideoCodec::h264420;
  stats.lossPct = 2.35;
  stats.fecRecovered = 17;
  host().onStatsChanged(stats);
  settle();
  EXPECT_EQ(control<QLabel>("footer").text().replace(QChar::Nbsp, u' '), "H.264 · 25 Mbps · 2.4% loss · FEC 17");

  control<QPushButton>("keyframe").click();
  settle();
  EXPECT_EQ(log.count("requestIdr"), 1);
  EXPECT_EQ(controller->toastMessage().get(), "Refreshed Video Frame");
}

}  // namespace
}  // namespace varnox
