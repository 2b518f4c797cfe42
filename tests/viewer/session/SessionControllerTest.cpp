/*
 * Tests the session controller from creation to destruction with a fake client, audio player and
 * clock, and the computation of stream sizes on its own. Tests act as the user by calling the
 * controller, and as the host by calling the callbacks it gave to its client; the effects appear
 * in its observable values, in the saved preferences and in one log shared by the fakes. Because
 * the log is shared, it also proves the order of steps across them. Video tests feed real encoded
 * streams to a real decoder and so wait in real time, while the other delays pass only when the
 * test advances the clock.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/dispatch/MainExecutor.hpp"
#include "tests/viewer/session/ControllerFixture.hpp"
#include "tests/viewer/session/StreamFrames.hpp"
#include "viewer/session/SessionController.hpp"

namespace varnox {
namespace {

using namespace std::chrono_literals;
using test::ControllerTest;
using test::studio;
using Log = std::vector<std::string>;

TEST_F(ControllerTest, ANewControllerTakesItsStateFromThePreferencesAndTheRemoteSystem) {
  struct Case {
    std::string remoteOs;
    bool smartCmdToCtrl;
  };
  // The system's name is compared without regard to case, and an unknown or empty one is treated
  // as not being a Mac.
  for (const Case& c :
       {Case{"macOS", false}, Case{"MACOS", false}, Case{"linux", true}, Case{"windows", true}, Case{"", true}}) {
    EXPECT_EQ(make({}, c.remoteOs)->smartCmdToCtrl().get(), c.smartCmdToCtrl) << c.remoteOs;
  }
  UserPreferences preferences;
  preferences.audioEnabled = false;
  preferences.showStatsHud = true;
  preferences.autoReconnect = false;
  // The bitrate is held between 1 and 100 Mbps: 0 becomes 1, 250 becomes 100, and 40 stays.
  for (auto [mbps, effective] : {std::pair{0, 1}, {250, 100}, {40, 40}}) {
    preferences.bitrateMbps = mbps;
    auto client = std::make_shared<test::FakeSessionClient>(log);
    auto controller = SessionController::create(studio(), "macos", preferences, environment(),
                                                {client, std::make_shared<test::FakeAudioPlayer>(log), {2, 3}});
    EXPECT_EQ(controller->effectiveBitrateMbps().get(), effective);
    EXPECT_TRUE(controller->audioMuted().get());
    EXPECT_TRUE(controller->showStatsHud().get());
    EXPECT_EQ(controller->remoteOs(), "macos");
    EXPECT_EQ(controller->phase().get(), ConnectionPhase::disconnected());
    // Creating a controller hands over the reconnect setting and does nothing else: no audio
    // starts and no connection is made.
    EXPECT_EQ(log.take(), Log{"autoReconnect:false"});
  }
}

TEST_F(ControllerTest, StartPlaysAudioAndConnectsWithAStreamSizedToTheArea) {
  UserPreferences preferences;
  preferences.maxFps = 120;
  preferences.preferredCodec = VideoCodec::h264420;
  preferences.bitrateMbps = 30;
  preferences.clientCursor = false;
  auto controller = make(preferences);
  controller->start({1440, 900}, 2);
  // The player is told whether it is muted before it starts, and audio is ready before the
  // connection can deliver any.
  EXPECT_EQ(log.take(), (Log{"autoReconnect:true", "audio.muted:false", "audio.start", "connect:Studio"}));
  ASSERT_EQ(client().requests.size(), 1u);
  // 1440 x 900 points at scale 2 are 2880 x 1800 pixels, and 30 Mbps are 30000 kbps.
  SessionStreamRequest expected{2880, 1800, 2.0, 120, VideoCodec::h264420, 30000, true, true, false, false};
  EXPECT_EQ(client().requests[0], expected);
  EXPECT_EQ(controller->lastViewportPoints(), (ViewportSize{1440, 900}));

  preferences.audioEnabled = false;
  auto muted = make(preferences);
  // A scale that is not a number counts as 1, both in the request and in what the controller
  // remembers.
  muted->start({1000, 700}, std::nan(""));
  // With audio switched off the player is muted and never started.
  EXPECT_EQ(log.take(), (Log{"autoReconnect:true", "audio.muted:true", "connect:Studio"}));
  EXPECT_FALSE(client().requests[0].audioEnabled);
  EXPECT_EQ(client().requests[0].scale, 1.0);
  EXPECT_EQ(muted->lastBackingScale(), 1.0);
}

TEST_F(ControllerTest, StopEndsTheSessionInItsOrderAndKeepsWhatWasShown) {
  auto controller = make();
  controller->start({1440, 900}, 2);
  host().onPhaseChanged(ConnectionPhase::connected());
  controller->toggleGamingMode();
  // At this point a resize and the end of the gaming toast are both pending, which stopping has to
  // cancel.
  controller->viewportDidChange({1600, 1000}, 2);
  log.take();
  controller->stop();
  // Audio ends before the goodbye goes out.
  EXPECT_EQ(log.take(), (Log{"audio.stop", "disconnect:bye"}));
  EXPECT_FALSE(controller->gamingMode().get());
  // The toast stays as it was, and neither the resize nor the toast's end come any more.
  EXPECT_EQ(controller->toastMessage().get(), "Gaming Pointer Lock ON (Ctrl+Alt+G to release)");
  scheduler.advance(5s);
  EXPECT_EQ(log.take(), Log{});
  EXPECT_TRUE(controller->toastMessage().get().has_value());
  // Stopping does not set the phase itself; it stays until the connection reports another.
  EXPECT_EQ(controller->phase().get(), ConnectionPhase::connected());
}

TEST_F(ControllerTest, AConnectSaysConnectingAtOnceAndAnEndedConnectionTakesItsFiguresAlong) {
  auto controller = make();
  EXPECT_EQ(controller->phase().get().kind(), ConnectionPhase::Case::disconnected);
  controller->start({1440, 900}, 2);
  // The phase changes within the start, before the client has reported anything, so the user sees
  // the attempt right away.
  EXPECT_EQ(controller->phase().get(),
            ConnectionPhase::connecting("Connecting to " + controller->host().name + "\u2026"));
  // The connection first reports the end of what it ran before.
  host().onPhaseChanged(ConnectionPhase::disconnected());
  // Passing this report on would show the new attempt as already over.
  EXPECT_EQ(controller->phase().get().kind(), ConnectionPhase::Case::connecting);

  host().onPhaseChanged(ConnectionPhase::connected());
  SessionStats figures;
  figures.transportTier = "P2P";
  figures.rttMs = 12;
  figures.activeWidth = 1600;
  figures.activeHeight = 900;
  host().onStatsChanged(figures);
  EXPECT_EQ(controller->stats().get().activeWidth, 1600);
  for (const ConnectionPhase& phase :
       {ConnectionPhase::reconnecting("Reconnecting to Studio\u2026"), ConnectionPhase::failed("Connection lost")}) {
    // The phase before has ended the connection and emptied the figures, so each round first
    // connects and fills them again. Without that the second round would pass on figures that were
    // empty anyway.
    host().onPhaseChanged(ConnectionPhase::connected());
    host().onStatsChanged(figures);
    host().onPhaseChanged(phase);
    EXPECT_EQ(controller->stats().get(), SessionStats{}) << phase.message();
  }
  // After the session is stopped, the connection's word is shown as it comes.
  controller->stop();
  // The same report that was held back during the attempt gets through now.
  host().onPhaseChanged(ConnectionPhase::disconnected());
  EXPECT_EQ(controller->phase().get().kind(), ConnectionPhase::Case::disconnected);
}

TEST_F(ControllerTest, ReconnectResetsTheDecoderAndRetries) {
  auto controller = make();
  // A key frame and its delta decode; after the Retry the decoder has
  // forgotten the stream, so the next delta asks the host for a key frame.
  test::TestStream stream = test::makeTestStream({}, 3);
  // Builds the delta frame with the given index from the stream; only frame 0 is handed over as a
  // key frame.
  auto delta = [&](int i) {
    return test::reassembled(VideoCodec::h264420,
                             test::unitsOf(VideoCodec::h264420, stream.frames[i].annexB, false, true), false);
  };
  host().onVideoFrame(test::reassembled(VideoCodec::h264420, stream.frames[0].annexB, true));
  host().onVideoFrame(delta(1));
  controller->reconnect();
  EXPECT_EQ(log.take(), Log{"reconnect"});
  // Had the decoder kept its state, this delta would follow on from the one before and decode
  // without any request.
  host().onVideoFrame(delta(2));
  ASSERT_TRUE(main.runUntil([&] { return log.count("requestIdr") == 1; }, 20s));
}

TEST_F(ControllerTest, StatisticsSetTheBitrateFromTheHostButKeepTheRenderersFrameRate) {
  auto controller = make();
  struct Case {
    std::int64_t kbps;
    std::int64_t effective;
  };
  // Rates are rounded to whole Mbps, so 1499 gives 1 and 2500 gives 3. A report of 0 leaves the
  // last value, here the 3 of the case before, so the order matters. The limit of 100 holds for
  // the user's setting, not for what the host reports.
  for (const Case& c : {Case{1499, 1}, Case{2500, 3}, Case{0, 3}, Case{120000, 120}}) {
    SessionStats stats;
    stats.bitrateKbps = c.kbps;
    stats.decoderFps = 99;
    stats.encoderFps = 58;
    host().onStatsChanged(stats);
    EXPECT_EQ(controller->effectiveBitrateMbps().get(), c.effective) << c.kbps;
    // The decoder's rate of 99 in the report is replaced by the renderer's own, which is 0 because
    // nothing was drawn.
    EXPECT_EQ(controller->stats().get().decoderFps, 0);
    EXPECT_EQ(controller->stats().get().encoderFps, 58);
  }
}

TEST_F(ControllerTest, EachConnectionAsksForTheDisplaysAndAnyOtherPhaseEndsThePointerLockAndTheVerification) {
  auto controller = make();
  host().onPhaseChanged(ConnectionPhase::connected());
  EXPECT_EQ(log.take(), Log{R"(control:{"type":"list_displays"})"});
  controller->toggleGamingMode();
  // Set directly, as if a PIN were on its way to the host; its answer can no longer come once the
  // connection is lost.
  controller->isVerifyingPin().set(true);
  host().onPhaseChanged(ConnectionPhase::reconnecting("Reconnecting to Studio…"));
  EXPECT_FALSE(controller->gamingMode().get());
  EXPECT_FALSE(controller->isVerifyingPin().get());
  host().onPhaseChanged(ConnectionPhase::connected());
  // Coming back does not restore the pointer lock; the user has to ask for it again.
  EXPECT_FALSE(controller->gamingMode().get());
  // The first request was taken out of the log above, so this one belongs to the second
  // connection.
  EXPECT_EQ(log.count(R"(control:{"type":"list_displays"})"), 1);
  EXPECT_EQ(controller->phase().get(), ConnectionPhase::connected());
}

TEST_F(ControllerTest, ANewerToastReplacesAnOlderOneAtOnceAndLastsItsOwnTime) {
  auto controller = make();
  controller->showToast("first");
  scheduler.advance(1000ms);
  controller->showToast("second");
  EXPECT_EQ(controller->toastMessage().get(), "second");
  // A toast lasts 2200 ms. The first would end at 2200 and the clock now stands at 2500, so a
  // timer left over from it would have cleared the second.
  scheduler.advance(1500ms);  // the first one's time is up
  EXPECT_EQ(controller->toastMessage().get(), "second");
  // The second began at 1000 and has to end at 3200: 699 ms lead to 3199, and one more to its end.
  scheduler.advance(699ms);
  EXPECT_EQ(controller->toastMessage().get(), "second");
  scheduler.advance(1ms);
  EXPECT_EQ(controller->toastMessage().get(), std::nullopt);
}

TEST_F(ControllerTest, TheHostsAnswersReachTheDisplaysThePinPromptAndTheToasts) {
  auto controller = make();
  RemoteDisplayInfo display{"phys:1", "Linux-Display", 1920, 1080, 1, false, true};
  host().onDisplayList({display}, "phys:1");
  EXPECT_EQ(controller->remoteDisplays().get(), std::vector<RemoteDisplayInfo>{display});
  EXPECT_EQ(controller->activeDisplayId().get(), "phys:1");

  controller->isVerifyingPin().set(true);
  // Without an error this only says that the host is locked, so a verification under way goes on.
  // The next call carries an error, which is the answer to it and ends it.
  host().onHostLockRequired(std::nullopt);
  EXPECT_TRUE(controller->needsHostPin().get());
  EXPECT_TRUE(controller->isVerifyingPin().get());
  host().onHostLockRequired("Wrong PIN");
  EXPECT_FALSE(controller->isVerifyingPin().get());
  EXPECT_EQ(controller->hostPinError().get(), "Wrong PIN");
  host().onHostUnlocked();
  EXPECT_FALSE(controller->needsHostPin().get());
  EXPECT_EQ(controller->hostPinError().get(), std::nullopt);
  EXPECT_EQ(controller->toastMessage().get(), "Host Unlocked");

  struct Case {
    FileTransferAck ack;
    std::string toast;
  };
  // A transfer that succeeded without a path names the usual folder, and one that failed without a
  // reason says just that it failed.
  for (const Case& c :
       {Case{{"t1", true, "/home/u/Downloads/Varnox/a.txt", {}}, "File sent to /home/u/Downloads/Varnox/a.txt"},
        Case{{"t2", true, {}, {}}, "File sent to Downloads/Varnox"},
        Case{{"t3", false, {}, "disk full"}, "File transfer error: disk full"},
        Case{{"t4", false, {}, {}}, "File transfer error: failed"}}) {
    host().onFileAck(c.ack);
    EXPECT_EQ(controller->toastMessage().get(), c.toast);
  }
  host().onErrorMessage("<b>Display gone</b>");
  // The host's message becomes the toast unchanged, its angle brackets included.
  EXPECT_EQ(controller->toastMessage().get(), "<b>Display gone</b>");
}

TEST_F(ControllerTest, MediaGoesStraightToTheDecoderAndThePlayer) {
  auto controller = make();
  host().onAudioPacket(Bytes(37), 20000);
  EXPECT_EQ(log.take(), Log{"audio.packet:37"});
  // A delta frame before any key frame: the decoder asks the host for one.
  test::TestStream stream = test::makeTestStream({}, 2);
  host().onVideoFrame(test::reassembled(
      VideoCodec::h264420, test::unitsOf(VideoCodec::h264420, stream.frames[1].annexB, false, true), false));
  // Nothing runs the main executor while this waits, so the request has to reach the client
  // without its help.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (log.count("requestIdr") == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(log.count("requestIdr"), 1);
}

// The decoder's failures are counted until it gives up on 4:4:4. The switch then has to reach
// three places: the controller's preferences, the saved ones and the configuration sent to the
// host.
TEST_F(ControllerTest, ADecoderThatCannotGoOnWith444SwitchesTheSessionTo420AndSavesIt) {
  UserPreferences preferences;
  preferences.preferredCodec = VideoCodec::hevc444;
  auto controller = make(preferences);
  test::TestStreamOptions options;
  options.codec = test::TestCodec::hevc444;
  test::TestStream stream = test::makeTestStream(options, 1);
  // An intact key frame comes first, so that the failures below hit a decoder that has already
  // been given this stream.
  host().onVideoFrame(test::reassembled(VideoCodec::hevc444, stream.frames[0].annexB, true));
  Bytes broken = test::brokenSlices(VideoCodec::hevc444, stream.frames[0].annexB);
  // One broken frame at a time, each after the last one's key-frame request,
  // so that none is dropped as a decoder that fell behind would drop it.
  for (int failures = 1; failures <= 2; ++failures) {
    host().onVideoFrame(test::reassembled(VideoCodec::hevc444, broken, true));
    ASSERT_TRUE(main.runUntil([&] { return log.count("requestIdr") == failures; }, 20s));
  }
  // The first two failures each ask for a key frame. The third changes the codec instead, which is
  // why the number of requests is still two at the end.
  host().onVideoFrame(test::reassembled(VideoCodec::hevc444, broken, true));
  ASSERT_TRUE(main.runUntil([&] { return !client().configs.empty(); }, 20s));
  EXPECT_EQ(controller->preferences().get().preferredCodec, VideoCodec::hevc420);
  EXPECT_EQ(saved()->preferredCodec, VideoCodec::hevc420);
  EXPECT_EQ(client().configs[0].codec, VideoCodec::hevc420);
  EXPECT_EQ(controller->toastMessage().get(), "Switched to HEVC decode");
  EXPECT_EQ(log.count("requestIdr"), 2);
}

TEST_F(ControllerTest, SizeReportsThatMatterResizeTheHostOnce180msAfterTheLastWhileConnected) {
  auto controller = make();
  controller->start({1000, 700}, 2);
  host().onPhaseChanged(ConnectionPhase::connected());
  log.take();
  struct Report {
    ViewportSize size;
    double scale;
  };
  // Too small, or too close to the last size and scale.
  for (const Report& r :
       {Report{{240, 900}, 2}, Report{{1000, 180}, 2}, Report{{1005, 700}, 2}, Report{{1000, 706}, 2.05}}) {
    // 240 points of width or 180 of height are too few. Against 1000 x 700 at scale 2, differences
    // of 5 and 6 points and of 0.05 in scale count as none, and the remembered size stays.
    controller->viewportDidChange(r.size, r.scale);
    EXPECT_EQ(controller->lastViewportPoints(), (ViewportSize{1000, 700}));
  }
  scheduler.advance(1s);
  EXPECT_EQ(log.take(), Log{});

  // Seven points are enough of a change.
  controller->viewportDidChange({1007, 700}, 2);
  scheduler.advance(100ms);
  // This report starts the wait anew. 179 ms later, 279 after the first report, still nothing has
  // gone, and in the end only the last size is sent: 1200 x 800 at 2 gives 2400 x 1600.
  controller->viewportDidChange({1200, 800}, 2);
  scheduler.advance(179ms);
  EXPECT_EQ(log.take(), Log{});
  scheduler.advance(1ms);
  EXPECT_EQ(log.take(), Log{"resize:2400x1600@2.000000/60"});

  // A scale change alone is enough.
  controller->viewportDidChange({1200, 800}, 1);
  scheduler.advance(180ms);
  EXPECT_EQ(log.take(), Log{"resize:1200x800@1.000000/60"});
}

TEST_F(ControllerTest, SizeReportsWhileNotConnectedAreKeptButNotSent) {
  auto controller = make();
  controller->start({1000, 700}, 2);
  host().onPhaseChanged(ConnectionPhase::reconnecting("Reconnecting to Studio…"));
  log.take();
  controller->viewportDidChange({1400, 900}, 2);
  // The delay runs out without a connection, so nothing is sent, but the size is remembered for
  // later.
  scheduler.advance(1s);
  EXPECT_EQ(log.take(), Log{});
  EXPECT_EQ(controller->lastViewportPoints(), (ViewportSize{1400, 900}));
  // Applying the settings sends the remembered size at once, without the delay: 1400 x 900 at 2
  // gives 2800 x 1800.
  controller->applyStreamConfig();
  EXPECT_EQ(log.take(), (Log{"autoReconnect:true", "updateStreamConfig", "resize:2800x1800@2.000000/60"}));
}

TEST_F(ControllerTest, ApplyingTheSettingsSavesThemAndSendsTheConfigurationButNoResizeBeforeTheFirstSize) {
  UserPreferences preferences;
  preferences.bitrateMbps = 250;
  preferences.autoBitrate = false;
  preferences.maxFps = 30;
  // The session is never started here, so there is no size yet that a resize could carry.
  auto controller = make(preferences);
  controller->applyStreamConfig();
  EXPECT_EQ(log.take(), (Log{"autoReconnect:true", "updateStreamConfig"}));
  // The 250 Mbps asked for are cut to 100 before they are sent, as 100000 kbps.
  SessionStreamConfig expected{VideoCodec::hevc420, 100000, true, false, true, 30, false};
  EXPECT_EQ(client().configs.back(), expected);
  // The limited value is also what gets saved, not the 250 the user had entered.
  preferences.bitrateMbps = 100;
  EXPECT_EQ(saved(), preferences);
}

TEST_F(ControllerTest, MutingTwiceSendsTwoConfigurationsWithTheUsersBitrateAndLeavesThePreferenceAlone) {
  UserPreferences preferences;
  preferences.bitrateMbps = 25;
  auto controller = make(preferences);
  SessionStats stats;
  // The host reports less than the user set. The configurations sent below must still carry the
  // user's 25 Mbps, or every mute would lower the setting to what was last measured.
  stats.bitrateKbps = 12000;
  host().onStatsChanged(stats);
  EXPECT_EQ(controller->effectiveBitrateMbps().get(), 12);
  controller->toggleAudioMute();
  // The player falls silent first; only then is the host told to send no more audio.
  EXPECT_EQ(log.take(), (Log{"audio.muted:true", "audio.stop", "autoReconnect:true", "updateStreamConfig"}));
  EXPECT_EQ(controller->toastMessage().get(), "Audio Muted");
  EXPECT_EQ(client().configs.back().bitrateKbps, 25000);
  EXPECT_FALSE(client().configs.back().audioEnabled);
  // Applying the configuration also puts the displayed bitrate back to the user's value until the
  // host reports again.
  EXPECT_EQ(controller->effectiveBitrateMbps().get(), 25);
  controller->toggleAudioMute();
  EXPECT_EQ(log.take(), (Log{"audio.muted:false", "audio.start", "autoReconnect:true", "updateStreamConfig"}));
  EXPECT_EQ(controller->toastMessage().get(), "Desktop Audio On");
  EXPECT_TRUE(client().configs.back().audioEnabled);
  // Muting lasts for the session only. The configuration was saved on the way, yet the preference
  // stays on.
  EXPECT_TRUE(controller->preferences().get().audioEnabled);
  EXPECT_TRUE(saved()->audioEnabled);
}

TEST_F(ControllerTest, TogglesFlipTheirStateWithTheirToasts) {
  auto controller = make();
  controller->toggleSmartCmdToCtrl();
  EXPECT_FALSE(controller->smartCmdToCtrl().get());
  EXPECT_EQ(controller->toastMessage().get(), "Raw Super Keys");
  controller->toggleSmartCmdToCtrl();
  EXPECT_EQ(controller->toastMessage().get(), "Smart Super → Ctrl On");
  controller->toggleGamingMode();
  controller->toggleGamingMode();
  EXPECT_EQ(controller->toastMessage().get(), "Gaming Pointer Lock OFF");
  // Setting a mode that is already set must not raise a toast, so the other one stays.
  controller->showToast("other");
  controller->setGamingMode(false);
  EXPECT_EQ(controller->toastMessage().get(), "other");
  controller->setGamingMode(true);
  EXPECT_TRUE(controller->gamingMode().get());
  EXPECT_EQ(controller->toastMessage().get(), "Gaming Pointer Lock ON (Ctrl+Alt+G to release)");
  // These switches concern only this side and this session: nothing is sent and nothing is saved.
  EXPECT_EQ(log.take(), Log{});
  EXPECT_EQ(saved(), std::nullopt);

  controller->toggleStatsHud();
  EXPECT_TRUE(controller->showStatsHud().get());
  // The statistics display is a preference and is saved at once, though the host is not told.
  EXPECT_TRUE(saved()->showStatsHud);
  EXPECT_EQ(log.take(), Log{});
}

TEST_F(ControllerTest, APresetRewritesTheSettingsAppliesThemAndSaysSo) {
  auto controller = make();
  controller->applyPreset(QualityPreset::gaming120);
  UserPreferences preferences = controller->preferences().get();
  EXPECT_EQ(preferences.bitrateMbps, 65);
  EXPECT_EQ(preferences.maxFps, 120);
  // The preset goes the way of any change of settings: stored, saved and sent, with 65 Mbps as
  // 65000 kbps.
  EXPECT_EQ(saved(), preferences);
  EXPECT_EQ(client().configs.back().bitrateKbps, 65000);
  EXPECT_EQ(controller->toastMessage().get(), "Preset: Gaming 120Hz (65 Mbps)");
}

TEST_F(ControllerTest, ARefreshAsksForAKeyFrameAndSaysSo) {
  auto controller = make();
  controller->requestRefresh();
  EXPECT_EQ(log.take(), Log{"requestIdr"});
  EXPECT_EQ(controller->toastMessage().get(), "Refreshed Video Frame");
}

TEST_F(ControllerTest, CallbacksAfterTheControllerIsGoneDoNothing) {
  auto controller = make();
  // A copy is taken before the controller goes, because a client may still hold its callbacks and
  // call them late. They must not keep the controller alive or reach into it once it is destroyed.
  SessionClientCallbacks callbacks = host();
  controller.reset();
  callbacks.onPhaseChanged(ConnectionPhase::connected());
  callbacks.onErrorMessage("late");
  callbacks.onAudioPacket(Bytes(5), 0);
  callbacks.onVideoFrame(test::reassembled(VideoCodec::h264420, {0, 0, 0, 1, 0x65}, true));
  // An empty log also shows that destroying the controller sent nothing, neither a goodbye nor a
  // stop of the audio.
  EXPECT_EQ(log.take(), Log{});
}

TEST(StreamSizingTest, TheStreamFitsTheAreaWithinItsLimitsWithEvenSides) {
  struct Case {
    ViewportSize points;
    double backing;
    double target;
    StreamTarget expected;
  };
  // The scale is the smaller of backing and target, but at least 1. If the pixels exceed 3840 x
  // 2400 both sides shrink by one factor: 4000 x 2600 times 2400/2600 gives 3692 x 2400, while the
  // reported scale stays 2. Sides become even, as 1001 x 701 becomes 1000 x 700, and are at least
  // 640 x 480. A width that is not a number gets the minimum, an enormous height the maximum.
  const std::vector<Case> cases = {
      {{1440, 900}, 2, 2, {2880, 1800, 2}},  {{2560, 1440}, 2, 2, {3840, 2160, 2}},
      {{2000, 1300}, 2, 2, {3692, 2400, 2}}, {{1728, 1117}, 2, 1.5, {2592, 1676, 1.5}},
      {{1001, 701}, 1, 2, {1000, 700, 1}},   {{3000, 400}, 2, 2, {3840, 512, 2}},
      {{300, 200}, 1, 2, {640, 480, 1}},     {{1000, 700}, 3, 2, {2000, 1400, 2}},
      {{1000, 700}, 1, 2, {1000, 700, 1}},   {{1000, 700}, 2, 0.5, {1000, 700, 1}},
      {{0, 0}, 2, 2, {640, 480, 2}},         {{std::nan(""), 1e300}, std::nan(""), 2, {640, 2400, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(computeTargetPixels(c.points, c.backing, c.target), c.expected)
        << c.points.width << " x " << c.points.height << " at " << c.backing;
  }
}

TEST(StreamSizingTest, ResizeSidesAndReportedBitrates) {
  // A resize side is made even, so 3691 gives 3690, and stops at 4096, more than the stream's own
  // limits allow.
  EXPECT_EQ(resizeSide(3691), 3690);
  EXPECT_EQ(resizeSide(5000), 4096);
  // Rounding alone would give 0 here, so the result is kept at 1 or more. From 1500 on it rounds
  // up to 2.
  EXPECT_EQ(bitrateMbpsFromKbps(1), 1);
  EXPECT_EQ(bitrateMbpsFromKbps(1499), 1);
  EXPECT_EQ(bitrateMbpsFromKbps(1500), 2);
  EXPECT_EQ(bitrateMbpsFromKbps(2500), 3);
}

}  // namespace
}  // namespace varnox
