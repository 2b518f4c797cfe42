#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/x11/FrameIntervalGate.hpp"

namespace varnox::platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr nanoseconds interval60 = nanoseconds(1'000'000'000 / 60);

// What a capture under the gate makes of a screen changing at `changes`:
// each picture is taken as soon as the gate allows after a change and shows
// the newest change drawn by then.
struct Pictures {
  std::vector<nanoseconds> takenAt;
  std::size_t changesShown = 0;
  nanoseconds longestWait{0};
};

Pictures capture(const std::vector<nanoseconds>& changes, nanoseconds interval) {
  FrameIntervalGate gate;
  Pictures pictures;
  for (std::size_t i = 0; i < changes.size();) {
    const nanoseconds at = changes[i] + gate.wait(changes[i]);
    EXPECT_TRUE(gate.allows(at));
    std::size_t newest = i;
    while (newest + 1 < changes.size() && changes[newest + 1] <= at) ++newest;
    gate.took(at, interval);
    pictures.takenAt.push_back(at);
    pictures.changesShown += 1;
    pictures.longestWait = std::max(pictures.longestWait, at - changes[newest]);
    i = newest + 1;
  }
  return pictures;
}

std::vector<nanoseconds> changesEvery(nanoseconds period, std::size_t count, std::vector<nanoseconds> jitter = {0ns}) {
  std::vector<nanoseconds> times;
  for (std::size_t i = 0; i < count; ++i)
    times.push_back(1s + period * static_cast<long>(i) + jitter[i % jitter.size()]);
  return times;
}

TEST(FrameIntervalGateTest, TheFirstPictureComesAtOnceAndTheNextNoSoonerThanFifteenSixteenthsOfAnInterval) {
  FrameIntervalGate gate;
  EXPECT_TRUE(gate.allows(0ns));
  EXPECT_EQ(gate.wait(0ns), 0ns);
  gate.took(1s, 16ms);
  EXPECT_FALSE(gate.allows(1s + 14'999'999ns));
  EXPECT_EQ(gate.wait(1s + 10ms), 5ms);
  EXPECT_TRUE(gate.allows(1s + 15ms));
  // A new interval counts from the next picture on.
  gate.took(2s, 32ms);
  EXPECT_FALSE(gate.allows(2s + 29ms));
  EXPECT_TRUE(gate.allows(2s + 30ms));
}

TEST(FrameIntervalGateTest, ScreensNearTheCapShowEveryChangeAsItComesAndFasterOnesStayNearTheCap) {
  struct Case {
    const char* name;
    std::vector<nanoseconds> changes;
    std::size_t shown;       // changes shown, of 250
    nanoseconds waitAtMost;  // from a change to the picture that shows it
  };
  const Case cases[] = {
      // A strict spacing loses one in 25 of these and lags by up to 16 ms.
      {"every 16 ms", changesEvery(16ms, 250), 250, 0ns},
      {"at 60 Hz, alternately 0.5 ms late", changesEvery(interval60, 250, {0ns, 500us}), 250, 0ns},
      {"at 60 Hz, a change now and then 2 ms late", changesEvery(interval60, 250, {0ns, 0ns, 0ns, 2ms}), 250, 1100us},
      // Twice the cap's rate: a picture every 15.625 ms, each showing the
      // newest change by then.
      {"every 8 ms", changesEvery(8ms, 250), 129, interval60 / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pictures pictures = capture(c.changes, interval60);
    EXPECT_EQ(pictures.changesShown, c.shown);
    EXPECT_LE(pictures.longestWait, c.waitAtMost);
    for (std::size_t i = 1; i < pictures.takenAt.size(); ++i)
      EXPECT_GE(pictures.takenAt[i] - pictures.takenAt[i - 1], interval60 - interval60 / 16);
  }
}

}  // namespace
}  // namespace varnox::platform
