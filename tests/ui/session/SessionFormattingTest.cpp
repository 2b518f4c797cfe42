/*
 * Pins down the exact text and tint that session figures turn into: the statistics line, the pill,
 * the settings footer and the display scale. The functions are called directly with made-up
 * figures, without widgets or a session. Most cases sit at edges such as halves, zero, negative
 * values and NaN, where a change in rounding or in a threshold would show first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/session/SessionFormatting.hpp"

namespace varnox::ui::session {
namespace {

// The decoder rate comes first, and it is also the first number in the "a/b FPS" text. Fields not
// set here keep the defaults of SessionStats.
SessionStats figures(double decoderFps, double encoderFps, std::int64_t bitrateKbps, double rttMs) {
  SessionStats stats;
  stats.decoderFps = decoderFps;
  stats.encoderFps = encoderFps;
  stats.bitrateKbps = bitrateKbps;
  stats.rttMs = rttMs;
  return stats;
}

// Drops the tints, for tests that compare wording only.
std::vector<std::string> texts(const std::vector<StatsItem>& items) {
  std::vector<std::string> out;
  for (const StatsItem& item : items) out.push_back(item.text);
  return out;
}

TEST(StatsLineTest, AlwaysShowsTierCodecRatesBitrateAndRoundTrip) {
  SessionStats stats = figures(59.5, 60.4, 45210, 2.5);
  stats.activeCodec = VideoCodec::hevc444;
  // 59.5 and 60.4 both round to 60, 45210 kbps is 45.2 Mbps, and 2.5 ms rounds up to 3. The order
  // of the items is checked too.
  EXPECT_EQ(statsLine(stats, 20, false), (std::vector<StatsItem>{{"LAN", Tint::green},
                                                                 {"HEVC 4:4:4", Tint::plain},
                                                                 {"60/60 FPS", Tint::plain},
                                                                 {"45.2 Mbps", Tint::plain},
                                                                 {"3ms", Tint::plain}}));
}

TEST(StatsLineTest, FiguresAsTheyAreShown) {
  struct Case {
    SessionStats stats;
    std::int64_t effective;
    std::string bitrate;
    std::string roundTrip;
    std::string rates;
  };
  // The measured bitrate is in kbps, the fallback in Mbps. Zero or less counts as not measured, so
  // -5 gives the fallback 7.0, while 1 is a measurement and shows as 0.0. NaN becomes 0, and
  // infinity or 1e300 stops at the largest long long.
  const Case cases[] = {
      // No measured bitrate yet: the one the session asks for.
      {figures(0, 0, 0, 0), 20, "20.0 Mbps", "0ms", "0/0 FPS"},
      {figures(0, 0, 45210, 0), 20, "45.2 Mbps", "0ms", "0/0 FPS"},
      // Halves round away from zero, unlike printf's "%.0f".
      {figures(0.5, 1.5, 1, 2.5), 20, "0.0 Mbps", "3ms", "1/2 FPS"},
      {figures(-0.5, 119.49, -5, 3.5), 7, "7.0 Mbps", "4ms", "-1/119 FPS"},
      // Figures with no whole value never reach the conversion.
      {figures(std::nan(""), std::numeric_limits<double>::infinity(), 0, 1e300), 1, "1.0 Mbps",
       std::to_string(std::numeric_limits<long long>::max()) + "ms",
       "0/" + std::to_string(std::numeric_limits<long long>::max()) + " FPS"},
  };
  for (const Case& c : cases) {
    auto items = texts(statsLine(c.stats, c.effective, false));
    // An assertion that ends the test, because the indexing below would run past the end of a
    // shorter list.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[2], c.rates);
    EXPECT_EQ(items[3], c.bitrate);
    EXPECT_EQ(items[4], c.roundTrip);
  }
}

TEST(StatsLineTest, LossRecoveriesAndPointerLockOnlyWhenTheyApply) {
  SessionStats stats;
  // 0.05 is still hidden and 0.06 is shown, rounded to 0.1%, so a visible loss item never reads
  // 0.0%.
  stats.lossPct = 0.05;
  EXPECT_EQ(statsLine(stats, 20, false).size(), 5u);
  stats.lossPct = 0.06;
  stats.fecRecovered = 3;
  auto items = statsLine(stats, 20, true);
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[5], (StatsItem{"0.1% loss", Tint::orange}));
  EXPECT_EQ(items[6], (StatsItem{"FEC 3", Tint::green}));
  EXPECT_EQ(items[7], (StatsItem{"GAME LOCK", Tint::purple}));
  // Comparisons with NaN are false, so a loss that is not a number adds no item.
  stats.lossPct = std::nan("");
  stats.fecRecovered = 0;
  EXPECT_EQ(statsLine(stats, 20, false).size(), 5u);
}

TEST(TierTintTest, GreenOnlyForExactlyLan) {
  EXPECT_EQ(tierTint("LAN"), Tint::green);
  // Case, a trailing space and a longer word all count as different; the match is on the whole
  // string.
  for (const char* tier : {"lan", "P2P", "Relay", "Direct", "LAN ", "", "LANX"}) {
    EXPECT_EQ(tierTint(tier), Tint::cyan) << tier;
  }
}

TEST(StatusTintTest, ColourOfEveryPhase) {
  EXPECT_EQ(statusTint(ConnectionPhase::connecting("Connecting…")), Tint::orange);
  EXPECT_EQ(statusTint(ConnectionPhase::reconnecting("Reconnecting…")), Tint::orange);
  EXPECT_EQ(statusTint(ConnectionPhase::failed("Timed out")), Tint::red);
  EXPECT_EQ(statusTint(ConnectionPhase::connected()), Tint::green);
  EXPECT_EQ(statusTint(ConnectionPhase::disconnected()), Tint::gray);
}

TEST(PillFiguresTest, RoundTripAndSizeOnlyOnceMeasured) {
  // A round trip of 0 means not measured yet, so the pill leaves it out where the statistics line
  // would print 0ms.
  SessionStats stats = figures(59.5, 60, 0, 0);
  EXPECT_EQ(pillRoundTrip(stats), std::nullopt);
  EXPECT_EQ(pillStreamSize(stats), std::nullopt);
  stats.rttMs = 2.5;
  stats.activeWidth = 1920;
  stats.activeHeight = 1080;
  EXPECT_EQ(pillRoundTrip(stats), "3ms");
  EXPECT_EQ(pillStreamSize(stats), "· 1920×1080 · 60fps");
  stats.rttMs = std::nan("");
  EXPECT_EQ(pillRoundTrip(stats), std::nullopt);
}

TEST(PillFormTest, CollapsedOnlyWhenConnectedHiddenAndSettingsClosed) {
  for (bool expanded : {false, true}) {
    for (bool settings : {false, true}) {
      for (const ConnectionPhase& phase :
           {ConnectionPhase::connecting("c"), ConnectionPhase::reconnecting("r"), ConnectionPhase::failed("f"),
            ConnectionPhase::disconnected(), ConnectionPhase::connected()}) {
        // True for one of the 20 combinations: not expanded, connected and settings closed.
        bool collapsed = !expanded && phase.isConnected() && !settings;
        EXPECT_EQ(showsCollapsedPill(expanded, phase, settings), collapsed);
      }
    }
  }
  EXPECT_EQ(collapsedPillLabel("Studio", false), "Studio");
  EXPECT_EQ(collapsedPillLabel("Studio", true), "Studio · Ctrl+Alt+G Unlock");
}

TEST(SettingsFooterTest, CodecInEffectBitrateLossAndRecoveries) {
  SessionStats stats;
  stats.activeCodec = VideoCodec::h264420;
  // Loss and recoveries are printed even at zero, unlike in the statistics line, and the codec
  // appears without its chroma format.
  EXPECT_EQ(settingsFooter(stats, 25), "H.264 · 25 Mbps · 0.0% loss · FEC 0");
  stats.activeCodec = VideoCodec::hevc420;
  stats.lossPct = 1.26;
  stats.fecRecovered = 12;
  EXPECT_EQ(settingsFooter(stats, 100), "HEVC · 100 Mbps · 1.3% loss · FEC 12");
}

TEST(BackingScaleTest, WindowThenScreenThenTwo) {
  // The window's 1.0 wins over a larger screen scale; the larger of the two is not what is chosen.
  EXPECT_EQ(backingScaleFor(1.0, 1.5), 1.0);
  EXPECT_EQ(backingScaleFor(std::nullopt, 1.5), 1.5);
  EXPECT_EQ(backingScaleFor(std::nullopt, std::nullopt), 2.0);
}

}  // namespace
}  // namespace varnox::ui::session
