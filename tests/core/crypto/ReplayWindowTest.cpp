/*
 * Tests a sliding window that accepts each message counter at most once and refuses those 512 or
 * more below the highest seen. Fixed cases probe the window's edges, jumps and shifts between
 * 64-bit words, reading the window's own fields where the return value says too little. A long
 * random run then compares it with a plain set of all accepted counters.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/crypto/ReplayWindow.hpp"

namespace varnox {
namespace {

// The first non-zero counter is accepted however large it is and becomes the highest, so a test
// can start anywhere.
ReplayWindow at(std::uint64_t highest) {
  ReplayWindow window;
  EXPECT_TRUE(window.checkAndRecord(highest));
  return window;
}

TEST(ReplayWindowTest, CounterZeroIsNeverAccepted) {
  ReplayWindow window;
  EXPECT_FALSE(window.checkAndRecord(0));
  ReplayWindow used = at(10);
  EXPECT_FALSE(used.checkAndRecord(0));
}

TEST(ReplayWindowTest, EdgesOfTheWindow) {
  ReplayWindow window = at(1000);
  EXPECT_TRUE(window.checkAndRecord(489));   // 511 below
  EXPECT_FALSE(window.checkAndRecord(489));  // once only
  EXPECT_FALSE(window.checkAndRecord(488));  // 512 below: too old
  EXPECT_FALSE(window.checkAndRecord(1000));
  EXPECT_TRUE(window.checkAndRecord(1001));
  EXPECT_EQ(window.highest, 1001u);
}

TEST(ReplayWindowTest, JumpsAhead) {
  ReplayWindow near = at(1000);
  // 1511 - 1000 = 511, the longest shift that still keeps the old highest in the map.
  EXPECT_TRUE(near.checkAndRecord(1511));
  EXPECT_FALSE(near.checkAndRecord(1000));  // still in the map, at bit 511
  // 510 below the highest and not seen before: the shift must not have marked it.
  EXPECT_TRUE(near.checkAndRecord(1001));

  ReplayWindow far = at(1000);
  EXPECT_TRUE(far.checkAndRecord(1512));
  // Bit n stands for the counter n below the highest. A jump of 512 has to clear all of them
  // except bit 0, which is 1512 itself.
  for (std::uint64_t bit = 1; bit < 512; ++bit) EXPECT_FALSE((far.words[bit / 64] >> (bit % 64)) & 1) << bit;
  EXPECT_FALSE(far.checkAndRecord(1000));  // now too old
  EXPECT_TRUE(far.checkAndRecord(1001));
}

TEST(ReplayWindowTest, OutOfOrderCountersAcceptedOnce) {
  ReplayWindow window;
  for (std::uint64_t c : {5, 3, 4, 2, 1}) EXPECT_TRUE(window.checkAndRecord(c)) << c;
  for (std::uint64_t c : {1, 2, 3, 4, 5}) EXPECT_FALSE(window.checkAndRecord(c)) << c;
}

TEST(ReplayWindowTest, ShiftsAcrossWordBoundaries) {
  // Steps that are not multiples of 64 move bits across words; every counter
  // recorded must stay a repeat while inside the window.
  for (std::uint64_t step : {1, 63, 64, 65, 127, 200, 511}) {
    ReplayWindow window;
    std::vector<std::uint64_t> accepted;
    for (std::uint64_t c = 1; c < 3000; c += step) {
      ASSERT_TRUE(window.checkAndRecord(c));
      accepted.push_back(c);
    }
    for (std::uint64_t c : accepted) {
      // Older counters have left the window. With step 1 the highest is 2999, so 2488 to 2999 are
      // tried again.
      if (window.highest - c < 512) {
        EXPECT_FALSE(window.checkAndRecord(c)) << "step " << step << " c " << c;
      }
    }
  }
}

TEST(ReplayWindowTest, AgreesWithASetOverRandomCounters) {
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 random(7);
  ReplayWindow window;
  std::set<std::uint64_t> seen;
  std::uint64_t highest = 0;
  for (int i = 0; i < 20000; ++i) {
    // Moves 1 to 40 ahead, which leaves gaps that a later step back can fill.
    std::uint64_t c = highest + 1 + random() % 40;
    // Steps 0 to 599 back, on both sides of the 512 limit. The guard on highest keeps the
    // subtraction from wrapping below zero.
    if (random() % 2 == 0 && highest > 600) c = highest - random() % 600;
    // The set never forgets, so the age limit has to be stated separately: 511 below is accepted
    // if unseen, 512 below is not.
    bool expected = c != 0 && !seen.contains(c) && (c > highest || highest - c < 512);
    ASSERT_EQ(window.checkAndRecord(c), expected) << "counter " << c << " highest " << highest;
    if (expected) {
      seen.insert(c);
      highest = std::max(highest, c);
    }
  }
}

}  // namespace
}  // namespace varnox
