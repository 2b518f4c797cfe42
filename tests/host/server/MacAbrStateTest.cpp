/*
 * Feeds MacAbrState with configurations, receive reports, key frame requests and encode times, and
 * checks the bitrate, parity group and frame rate it settles on. The state is plain and public, so
 * tests call configure() first and then overwrite single fields to start from a known point.
 * Reports come from report(), whose defaults describe a clean network.
 */
#include <gtest/gtest.h>

#include "host/server/MacAbrState.hpp"

namespace varnox {
namespace {

// Times are in tenths of a millisecond: both round trips are 10 ms, so there is no queueing unless
// a test raises rttMsX10. Loss is in permille, so 50 means 5 %.
NetFeedbackPacket report(std::uint16_t loss = 0, std::uint32_t rx = 0, std::uint8_t flags = 0,
                         std::uint16_t dropped = 0) {
  NetFeedbackPacket packet;
  packet.rttMsX10 = 100;
  packet.minRttMsX10 = 100;
  packet.lossPermille = loss;
  packet.rxKbps = rx;
  packet.flags = flags;
  packet.droppedFrames = dropped;
  return packet;
}

TEST(MacAbrStateTest, TheFirstAutomaticConfigurationStartsByTier) {
  struct Case {
    const char* tier;
    int bitrate;
    int group;
    int encoder;
  };
  // All three ask for 65000; only lan starts there. The encoder's share with parity is (45000 -
  // 96) * 12 / 13 = 41449, rounded down.
  for (const Case& c :
       {Case{"direct_p2p", 45000, 12, 41449}, Case{"relay", 20000, 12, 18372}, Case{"lan", 65000, 0, 65000}}) {
    MacAbrState abr(c.tier);
    abr.configure(65000, 60, true);
    EXPECT_EQ(abr.currentBitrateKbps, c.bitrate) << c.tier;
    EXPECT_EQ(abr.fecGroupSize, c.group) << c.tier;
    EXPECT_EQ(abr.effectiveVideoBitrateKbps(), c.encoder) << c.tier;
  }
}

TEST(MacAbrStateTest, TheEncoderKeepsRoomForAudioAndParity) {
  struct Case {
    int bitrate;
    int group;
    int encoder;
  };
  MacAbrState abr("relay");
  // With a group of 12, (25000 - 96) * 12 / 13 gives 22988. Without parity 10000 gives up just the
  // 96, while 20000 and 100000 keep everything, as do the small rates 1200 and 300.
  for (const Case& c : {Case{25000, 12, 22988}, Case{10000, 0, 9904}, Case{1200, 0, 1200}, Case{20000, 0, 20000},
                        Case{300, 2, 300}, Case{100000, 0, 100000}}) {
    abr.currentBitrateKbps = c.bitrate;
    abr.fecGroupSize = c.group;
    EXPECT_EQ(abr.effectiveVideoBitrateKbps(), c.encoder) << c.bitrate << " / " << c.group;
  }
}

TEST(MacAbrStateTest, ReportsCutAndGrowTheBitrate) {
  MacAbrState severe("direct_p2p");
  severe.configure(25000, 60, true);
  severe.currentBitrateKbps = 20000;
  // The new rate follows what arrived, not what was sent: 6800 is 85 % of the received 8000. The
  // threshold 15600 is 78 % of the 20000 from before the cut.
  EXPECT_EQ(severe.onFeedback(report(50, 8000), 1), (MacAbrState::Change{true, false}));
  EXPECT_EQ(severe.currentBitrateKbps, 6800);
  EXPECT_EQ(severe.ssthreshKbps, 15600);
  EXPECT_EQ(severe.fecGroupSize, 4);
  EXPECT_TRUE(severe.congested);

  MacAbrState growing("direct_p2p");
  growing.configure(25000, 60, true);
  growing.currentBitrateKbps = 20000;
  // One clean report is not enough to grow; the second adds 15 %, from 20000 to 23000.
  EXPECT_EQ(growing.onFeedback(report(), 1), (MacAbrState::Change{false, false}));
  EXPECT_EQ(growing.currentBitrateKbps, 20000);
  growing.onFeedback(report(), 1);
  EXPECT_EQ(growing.currentBitrateKbps, 23000);

  MacAbrState held("direct_p2p");
  held.configure(25000, 60, true);
  // The flag freezes the bitrate despite 7 % loss, but parity still adapts to the loss.
  held.onFeedback(report(70, 5000, NetFeedbackPacket::flagAutoBitrateOff), 1);
  EXPECT_EQ(held.currentBitrateKbps, 25000);
  EXPECT_EQ(held.fecGroupSize, 2);
}

TEST(MacAbrStateTest, AKeyFrameRequestCutsOnlyInAutomaticMode) {
  MacAbrState automatic("lan");
  automatic.configure(25000, 60, true);
  EXPECT_TRUE(automatic.onIdrRequested());
  // 85 % of 25000.
  EXPECT_EQ(automatic.currentBitrateKbps, 21250);
  EXPECT_TRUE(automatic.congested);
  MacAbrState fixed("lan");
  fixed.configure(25000, 60, false);
  EXPECT_FALSE(fixed.onIdrRequested());
  EXPECT_EQ(fixed.currentBitrateKbps, 25000);
}

TEST(MacAbrStateTest, TheFrameRateFallsAtOnceAndRisesFromTheThirdCleanWindow) {
  MacAbrState abr("direct_p2p");
  abr.configure(25000, 60, true);
  abr.currentBitrateKbps = 1500;
  NetFeedbackPacket slow = report();
  slow.rttMsX10 = 500;  // 40 ms of queueing: a cut of 12 %
  abr.onFeedback(slow, 1);
  EXPECT_EQ(abr.currentBitrateKbps, 1320);
  slow.rttMsX10 = 900;  // 80 ms: a cut of 25 %
  EXPECT_EQ(abr.onFeedback(slow, 1), (MacAbrState::Change{true, true}));
  EXPECT_EQ(abr.currentBitrateKbps, 990);
  EXPECT_EQ(abr.currentFps, 20);
  // Lifts the bitrate by hand, so that only the count of clean windows still holds the frame rate
  // at 20.
  abr.currentBitrateKbps = 6000;
  abr.onFeedback(report(), 1);
  abr.onFeedback(report(), 1);
  EXPECT_EQ(abr.currentFps, 20);
  EXPECT_EQ(abr.onFeedback(report(), 1).frameRate, true);
  EXPECT_EQ(abr.currentFps, 60);
}

TEST(MacAbrStateTest, LaterConfigurationsOnlyLower) {
  MacAbrState abr("direct_p2p");
  abr.configure(30000, 60, true);
  EXPECT_EQ(abr.currentBitrateKbps, 30000);
  abr.configure(90000, 120, true);
  EXPECT_EQ(abr.currentBitrateKbps, 30000);
  EXPECT_EQ(abr.currentFps, 60);
  abr.configure(10000, 30, true);
  EXPECT_EQ(abr.currentBitrateKbps, 10000);
  EXPECT_EQ(abr.currentFps, 30);
  // In fixed mode the rate may rise again, here from 30 to 120 fps. Both values are clamped, 50 to
  // 300 kbps and 500 to 120 fps.
  abr.configure(50, 500, false);
  EXPECT_EQ(abr.currentBitrateKbps, 300);
  EXPECT_EQ(abr.currentFps, 120);
  EXPECT_EQ(abr.fecGroupSize, 8);
}

TEST(MacAbrStateTest, ASlowEncoderLowersTheHostCeiling) {
  MacAbrState abr("lan");
  abr.configure(25000, 120, true);
  // Set by hand so that the test starts from 120 whatever configure() chose.
  abr.currentFps = 120;
  abr.onFeedback(report(), 12.0);  // 8.3 ms per frame at 120: too slow
  // At 60 fps a frame has 16.7 ms, which the 12 ms of encoding fit into.
  EXPECT_EQ(abr.hostFpsCap, 60);
  EXPECT_EQ(abr.currentFps, 60);
}

}  // namespace
}  // namespace varnox
