/*
 * Checks how a stream's bitrate, frame rate and parity group size follow the receiver's feedback.
 * configure() sets the caps and the starting point for a network tier, onFeedback() then moves the
 * state with each report and the encoder's time per frame, and effectiveVideoBitrateKbps() gives
 * what is left for video. The tests overwrite the public fields between these calls to start from
 * a known state, so configure() has to come before such changes. Expected values are exact, which
 * pins the percentages and the rounding.
 */
#include <gtest/gtest.h>

#include <functional>

#include "host/server/AbrState.hpp"

namespace varnox {
namespace {

// With its defaults this is a clean report: no loss, no drops, and a round trip equal to the
// minimum (100 tenths, or 10 ms), so no queueing. In the cuts tested here a receive rate of 0 does
// not pull the bitrate down.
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

TEST(AbrStateTest, TheFirstAutomaticConfigurationStartsByTier) {
  struct Case {
    const char* tier;
    int bitrate;
    int group;
    int encoder;
  };
  // The same 65000 request starts at 45000 on a direct path and at 20000 through a relay, while
  // the local network gets it in full and without parity.
  for (const Case& c :
       {Case{"direct_p2p", 45000, 12, 41449}, Case{"relay", 20000, 12, 18372}, Case{"lan", 65000, 0, 65000}}) {
    AbrState abr(c.tier);
    abr.configure(65000, 60, true);
    EXPECT_EQ(abr.currentBitrateKbps, c.bitrate) << c.tier;
    EXPECT_EQ(abr.fecGroupSize, c.group) << c.tier;
    EXPECT_EQ(abr.effectiveVideoBitrateKbps(), c.encoder) << c.tier;
  }
}

TEST(AbrStateTest, TheEncoderKeepsRoomForAudioAndParity) {
  struct Case {
    int bitrate;
    int group;
    int encoder;
  };
  AbrState abr("relay");
  // With groups of 12, 96 comes off first and 12 parts in 13 stay for video: (25000 - 96) * 12 /
  // 13 = 22988.3, cut to 22988. Without parity 10000 gives 9904. The 1200 and 300 rows show that
  // small bitrates are not reduced, and neither are 20000 and 100000 without parity.
  for (const Case& c : {Case{25000, 12, 22988}, Case{10000, 0, 9904}, Case{1200, 0, 1200}, Case{20000, 0, 20000},
                        Case{300, 2, 300}, Case{100000, 0, 100000}}) {
    // The result follows from the fields as they stand at the call, so one object serves for the
    // whole table without configure().
    abr.currentBitrateKbps = c.bitrate;
    abr.fecGroupSize = c.group;
    EXPECT_EQ(abr.effectiveVideoBitrateKbps(), c.encoder) << c.bitrate << " / " << c.group;
  }
}

TEST(AbrStateTest, ReportsCutAndGrowTheBitrate) {
  AbrState severe("direct_p2p");
  severe.configure(25000, 60, true);
  severe.currentBitrateKbps = 20000;
  EXPECT_EQ(severe.onFeedback(report(50, 8000), 1), (AbrState::Change{true, false}));
  // 85 % of the 8000 that arrived. That is lower than the 12400 which a cut to 62 % of 20000 would
  // leave. The threshold is taken from the old bitrate: 78 % of 20000 is 15600.
  EXPECT_EQ(severe.currentBitrateKbps, 6800);
  EXPECT_EQ(severe.ssthreshKbps, 15600);
  EXPECT_EQ(severe.fecGroupSize, 4);
  EXPECT_TRUE(severe.congested);

  AbrState growing("direct_p2p");
  growing.configure(25000, 60, true);
  growing.currentBitrateKbps = 20000;
  // One clean report is not enough to grow on a direct path. The second adds 15 %, from 20000 to
  // 23000, still under the 25000 cap.
  EXPECT_EQ(growing.onFeedback(report(), 1), (AbrState::Change{false, false}));
  EXPECT_EQ(growing.currentBitrateKbps, 20000);
  growing.onFeedback(report(), 1);
  EXPECT_EQ(growing.currentBitrateKbps, 23000);

  AbrState held("direct_p2p");
  held.configure(25000, 60, true);
  // The flag holds the bitrate even under a loss of 70 permille with 5000 received, but parity
  // still reacts and goes to its smallest group here, 2.
  held.onFeedback(report(70, 5000, NetFeedbackPacket::flagAutoBitrateOff), 1);
  EXPECT_EQ(held.currentBitrateKbps, 25000);
  EXPECT_EQ(held.fecGroupSize, 2);
}

// One report against a known state: each rule of the adaptation, with what
// it leaves behind.
TEST(AbrStateTest, EachRuleOfAReportLeavesItsState) {
  // The fields are copied out of AbrState, so that one comparison covers them together and a rule
  // that disturbs a field it should leave alone fails its row.
  struct State {
    int bitrate;
    int ssthresh;
    bool congested;
    int group;
    int fps;
    int hostFpsCap;
    int cleanWindows;
    bool operator==(const State&) const = default;
  };
  // The expected state includes what configure() set up. The local network starts with 2 clean
  // windows, so one clean report shows 3 there, while a direct path starts at 0 and shows 1.
  struct Row {
    const char* what;
    const char* tier;
    int capKbps;
    int capFps;
    bool automatic;
    std::function<void(AbrState&)> before;
    NetFeedbackPacket report;
    double encodeMs;
    State after;
  };
  const NetFeedbackPacket clean = report();
  // No loss, but with the bitrate held: this separates counting clean windows from growing.
  const NetFeedbackPacket held = report(0, 0, NetFeedbackPacket::flagAutoBitrateOff);
  NetFeedbackPacket recovered = report();
  recovered.fecRecovered = 2;
  // The returned function captures by value because it runs later, in the loop below, when these
  // parameters no longer exist.
  auto set = [](int bitrate, int ssthresh, int cleanWindows) {
    return [=](AbrState& abr) {
      abr.currentBitrateKbps = bitrate;
      abr.ssthreshKbps = ssthresh;
      abr.cleanWindows = cleanWindows;
    };
  };
  // From 25000, a severe cut leaves 62 % (15500) with the threshold at 78 % (19500), and the
  // milder one 82 % (20500) with the threshold at 88 % (22000). An encoder is too slow when it
  // exceeds the frame's time: 20 ms against 16.7 at 60 fps. A low bitrate also lowers currentFps
  // without touching hostFpsCap: 30 at 1500, 20 at 720. Clean reports at the cap leave the bitrate
  // there.
  const Row rows[] = {
      {"fixed bitrate: every report restores the caps",
       "direct_p2p",
       8000,
       30,
       false,
       [](AbrState& abr) {
         // Each value is moved away from what configure() set, to show that a single report puts
         // it back although that report carries heavy loss.
         abr.currentBitrateKbps = 5000;
         abr.currentFps = 20;
         abr.fecGroupSize = 2;
         abr.congested = true;
       },
       report(80),
       1,
       {8000, 100000, false, 8, 30, 30, 0}},
      {"fixed bitrate on the local network: no parity",
       "lan",
       8000,
       30,
       false,
       [](AbrState& abr) { abr.fecGroupSize = 2; },
       report(80),
       1,
       {8000, 100000, false, 0, 30, 30, 2}},
      {"an encoder too slow for 60 fps caps at 30",
       "lan",
       25000,
       60,
       true,
       {},
       clean,
       20,
       {25000, 100000, false, 0, 30, 30, 3}},
      {"an encoder too slow for 30 fps takes five off",
       "lan",
       25000,
       30,
       true,
       {},
       clean,
       40,
       {25000, 100000, false, 0, 25, 25, 3}},
      {"the encoder's ceiling stays at 15 or more",
       "lan",
       25000,
       20,
       true,
       {},
       clean,
       60,
       {25000, 100000, false, 0, 15, 15, 3}},
      {"a fast encoder after four clean windows raises its ceiling by 15",
       "lan",
       25000,
       120,
       true,
       [](AbrState& abr) {
         // Four windows are already clean and this report makes five. 5 ms leaves plenty of room
         // at 60 fps, so both rates go to 60 + 15 = 75, below the 120 asked for.
         abr.hostFpsCap = 60;
         abr.currentFps = 60;
         abr.cleanWindows = 4;
       },
       clean,
       5,
       {25000, 100000, false, 0, 75, 75, 5}},
      {"a clean report with the bitrate held counts, and the second clears congestion",
       "direct_p2p",
       25000,
       60,
       true,
       [](AbrState& abr) {
         // One clean window short of the two that end congestion.
         abr.congested = true;
         abr.cleanWindows = 1;
       },
       held,
       1,
       {25000, 100000, false, 12, 60, 60, 2}},
      {"a troubled report with the bitrate held changes only the parity",
       "direct_p2p",
       25000,
       60,
       true,
       [](AbrState& abr) {
         // The same start as the row above, but a loss of 20 permille neither adds to the count
         // nor resets it, and congestion stays. Parity tightens from groups of 12 to 4.
         abr.congested = true;
         abr.cleanWindows = 1;
       },
       report(20, 0, NetFeedbackPacket::flagAutoBitrateOff),
       1,
       {25000, 100000, true, 4, 60, 60, 1}},
      {"three dropped frames are a severe cut",
       "direct_p2p",
       25000,
       60,
       true,
       {},
       report(0, 0, 0, 3),
       1,
       {15500, 19500, true, 2, 60, 60, 0}},
      {"loss of 12 permille cuts by 18 %",
       "direct_p2p",
       25000,
       60,
       true,
       {},
       report(12),
       1,
       {20500, 22000, true, 8, 60, 60, 0}},
      {"one dropped frame cuts by 18 %",
       "direct_p2p",
       25000,
       60,
       true,
       {},
       report(0, 0, 0, 1),
       1,
       {20500, 22000, true, 4, 60, 60, 0}},
      {"slow start below 2000 on the local network grows by 500",
       "lan",
       25000,
       60,
       true,
       set(1000, 100000, 2),
       clean,
       1,
       {1500, 100000, false, 0, 30, 60, 3}},
      {"slow start below 720 elsewhere grows by 120",
       "direct_p2p",
       25000,
       60,
       true,
       set(600, 100000, 1),
       clean,
       1,
       {720, 100000, false, 12, 20, 60, 2}},
      {"above the threshold the local network grows by 12 %",
       "lan",
       50000,
       60,
       true,
       set(30000, 30000, 2),
       clean,
       1,
       {33600, 30000, false, 0, 60, 60, 3}},
      {"above the threshold elsewhere grows by 6 %",
       "direct_p2p",
       50000,
       60,
       true,
       set(30000, 30000, 1),
       clean,
       1,
       {31800, 30000, false, 12, 60, 60, 2}},
      {"the sixth clean window raises the threshold a step past the bitrate",
       "direct_p2p",
       50000,
       60,
       true,
       set(30000, 30000, 5),
       clean,
       1,
       {31800, 31880, false, 12, 60, 60, 6}},
      {"fragments rebuilt from parity ask for groups of 8",
       "direct_p2p",
       25000,
       60,
       true,
       {},
       recovered,
       1,
       {25000, 100000, false, 8, 60, 60, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    AbrState abr(row.tier);
    // configure() goes first because it sets the very fields that the row's preparation then
    // changes.
    abr.configure(row.capKbps, row.capFps, row.automatic);
    // A row without preparation holds an empty std::function, and calling one throws.
    if (row.before) row.before(abr);
    abr.onFeedback(row.report, row.encodeMs);
    EXPECT_EQ((State{abr.currentBitrateKbps, abr.ssthreshKbps, abr.congested, abr.fecGroupSize, abr.currentFps,
                     abr.hostFpsCap, abr.cleanWindows}),
              row.after);
  }
}

TEST(AbrStateTest, AKeyFrameRequestCutsOnlyInAutomaticMode) {
  AbrState automatic("lan");
  automatic.configure(25000, 60, true);
  // A request for a key frame counts as a sign of trouble: the bitrate drops by 15 %, 25000 to
  // 21250. With a fixed bitrate the call returns false and changes nothing.
  EXPECT_TRUE(automatic.onIdrRequested());
  EXPECT_EQ(automatic.currentBitrateKbps, 21250);
  EXPECT_TRUE(automatic.congested);
  AbrState fixed("lan");
  fixed.configure(25000, 60, false);
  EXPECT_FALSE(fixed.onIdrRequested());
  EXPECT_EQ(fixed.currentBitrateKbps, 25000);
}

TEST(AbrStateTest, TheFrameRateFallsAtOnceAndRisesFromTheThirdCleanWindow) {
  AbrState abr("direct_p2p");
  abr.configure(25000, 60, true);
  abr.currentBitrateKbps = 1500;
  NetFeedbackPacket slow = report();
  slow.rttMsX10 = 500;  // 40 ms of queueing: a cut of 12 %
  abr.onFeedback(slow, 1);
  EXPECT_EQ(abr.currentBitrateKbps, 1320);
  slow.rttMsX10 = 900;  // 80 ms: a cut of 25 %
  EXPECT_EQ(abr.onFeedback(slow, 1), (AbrState::Change{true, true}));
  EXPECT_EQ(abr.currentBitrateKbps, 990);
  // At 990 the frame rate drops in the same report as the cut, which is why both parts of the
  // change are set.
  EXPECT_EQ(abr.currentFps, 20);
  // Raising the bitrate by hand leaves the count of clean windows as the only thing that still
  // holds the frame rate back.
  abr.currentBitrateKbps = 6000;
  abr.onFeedback(report(), 1);
  abr.onFeedback(report(), 1);
  EXPECT_EQ(abr.currentFps, 20);
  EXPECT_EQ(abr.onFeedback(report(), 1).frameRate, true);
  EXPECT_EQ(abr.currentFps, 60);
}

TEST(AbrStateTest, LaterConfigurationsOnlyLower) {
  AbrState abr("direct_p2p");
  abr.configure(30000, 60, true);
  EXPECT_EQ(abr.currentBitrateKbps, 30000);
  // A higher request in automatic mode raises neither value, so a repeated configuration cannot
  // undo what was already lowered.
  abr.configure(90000, 120, true);
  EXPECT_EQ(abr.currentBitrateKbps, 30000);
  EXPECT_EQ(abr.currentFps, 60);
  abr.configure(10000, 30, true);
  EXPECT_EQ(abr.currentBitrateKbps, 10000);
  EXPECT_EQ(abr.currentFps, 30);
  // A fixed bitrate takes the request itself, within limits: 50 is raised to 300 and 500 fps cut
  // to 120. The frame rate therefore does go up here, from 30, and parity takes the fixed mode's
  // groups of 8.
  abr.configure(50, 500, false);
  EXPECT_EQ(abr.currentBitrateKbps, 300);
  EXPECT_EQ(abr.currentFps, 120);
  EXPECT_EQ(abr.fecGroupSize, 8);
}

TEST(AbrStateTest, ASlowEncoderLowersTheHostCeiling) {
  AbrState abr("lan");
  abr.configure(25000, 120, true);
  abr.currentFps = 120;
  abr.onFeedback(report(), 12.0);  // 8.3 ms per frame at 120: too slow
  // 12 ms fits the 16.7 ms of a frame at 60, so the ceiling stops there.
  EXPECT_EQ(abr.hostFpsCap, 60);
  EXPECT_EQ(abr.currentFps, 60);
}

}  // namespace
}  // namespace varnox
