/*
 * Checks, from one table of byte streams, both how splitAnnexB() cuts a stream into units and how
 * appendWithFourByteStartCodes() writes it out again. Each row gives the units expected, and the
 * rewritten stream is checked against those same units.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/video/AnnexB.hpp"

namespace varnox::platform {
namespace {

struct Case {
  const char* name;
  Bytes stream;
  std::vector<Bytes> units;
};

TEST(AnnexBTest, UnitsAreFoundBehindThreeAndFourByteStartCodes) {
  const Case cases[] = {
      {"four-byte codes", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}, {{0x67, 1, 2}, {0x68, 3}}},
      {"three-byte codes", {0, 0, 1, 0x65, 9, 0, 0, 1, 0x41, 8}, {{0x65, 9}, {0x41, 8}}},
      {"mixed, leading garbage dropped", {7, 7, 0, 0, 1, 0x06, 5, 0, 0, 0, 1, 0x65}, {{0x06, 5}, {0x65}}},
      // Zeros before the next start code end the unit (trailing zero bytes).
      {"trailing zeros", {0, 0, 1, 0x41, 2, 0, 0, 0, 0, 0, 1, 0x41, 3, 0}, {{0x41, 2}, {0x41, 3}}},
      // 00 00 03 is an escape inside a unit, not a start code.
      {"emulation prevention stays", {0, 0, 1, 0x41, 0, 0, 3, 1, 0, 0, 1, 0x41}, {{0x41, 0, 0, 3, 1}, {0x41}}},
      {"an empty unit is skipped", {0, 0, 1, 0, 0, 1, 0x41}, {{0x41}}},
      {"no start code", {1, 2, 3}, {}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> units;
    // The views are copied into byte vectors so that they can be compared with the table.
    for (const NalUnitView& unit : splitAnnexB(c.stream)) units.emplace_back(unit.bytes.begin(), unit.bytes.end());
    EXPECT_EQ(units, c.units);

    Bytes rewritten;
    appendWithFourByteStartCodes(c.stream, rewritten);
    Bytes expected;
    for (const Bytes& unit : c.units) {
      // Every unit gets the long start code whatever it had before. The "trailing zeros" row
      // shrinks from 14 bytes to 12: 0 0 0 1 41 2, then 0 0 0 1 41 3 (units in hex).
      expected.insert(expected.end(), {0, 0, 0, 1});
      append(expected, unit);
    }
    EXPECT_EQ(rewritten, expected);
  }
}

}  // namespace
}  // namespace varnox::platform
