/*
 * Checks the key code table and the pointer arithmetic. The key tests compare the list of keys
 * with lookups by raw code and by typed character. The pointer tests give accelerate and
 * scrollUnits small inputs and compare the results with gains worked out by hand, including
 * factors that are out of range or not a number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/model/LinuxKey.hpp"
#include "core/model/PointerAcceleration.hpp"

namespace varnox {
namespace {

TEST(LinuxKeyTest, TableHoldsEightyThreeDistinctCodesInOrder) {
  // A set drops duplicates, so its size reaches 83 only if that many different codes are listed.
  std::set<std::uint16_t> codes;
  for (LinuxKey key : allLinuxKeys) codes.insert(rawValue(key));
  EXPECT_EQ(codes.size(), 83u);
  EXPECT_EQ(rawValue(allLinuxKeys.front()), 1);
  EXPECT_EQ(allLinuxKeys.back(), LinuxKey::rightMeta);
  EXPECT_EQ(rawValue(LinuxKey::leftBrace), 26);
  EXPECT_EQ(rawValue(LinuxKey::rightMeta), 126);
  // Compiles only while the lookup can be evaluated at compile time.
  static_assert(linuxKeyFromRaw(56) == LinuxKey::leftAlt);
}

TEST(LinuxKeyTest, CodesOutsideTheListGiveNoKey) {
  EXPECT_EQ(linuxKeyFromRaw(56), LinuxKey::leftAlt);
  EXPECT_EQ(linuxKeyFromRaw(87), LinuxKey::f11);
  EXPECT_EQ(linuxKeyFromRaw(111), LinuxKey::deleteKey);
  // These gaps leave the 83 keys: of the codes 1 to 126, the single ones take out 4 and the three
  // ranges 18, 8 and 13, and 126 - 43 = 83. A key added to the table must leave this set too.
  std::set<int> absent = {0, 55, 98, 99, 101};
  for (int code = 69; code <= 86; ++code) absent.insert(code);
  for (int code = 89; code <= 96; ++code) absent.insert(code);
  for (int code = 112; code <= 124; ++code) absent.insert(code);
  // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and the loop would not
  // end.
  for (int code = 0; code <= 0xFFFF; ++code) {
    bool listed = linuxKeyFromRaw(static_cast<std::uint16_t>(code)).has_value();
    EXPECT_EQ(listed, code <= 126 && !absent.contains(code)) << code;
  }
}

TEST(LinuxKeyTest, AsciiCharactersTypedWithoutShift) {
  struct Case {
    std::string_view character;
    std::optional<std::uint16_t> code;
  };
  const Case cases[] = {
      {"a", 30},
      {"A", 30},
      {"b", 48},
      {"z", 44},
      {"Z", 44},
      {"1", 2},
      {"9", 10},
      {"0", 11},
      {" ", 57},
      {"-", 12},
      {"=", 13},
      {"[", 26},
      {"]", 27},
      {"\\", 43},
      {";", 39},
      {"'", 40},
      {"`", 41},
      {",", 51},
      {".", 52},
      {"/", 53},
      {"!", std::nullopt},
      {"_", std::nullopt},
      {"\t", std::nullopt},
      {"\n", std::nullopt},
      {"\xC3\xA4", std::nullopt},
      {"", std::nullopt},
      {"ab", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(linuxKeyFromAsciiChar(c.character), c.code) << c.character;
}

TEST(PointerAccelerationTest, GainAtTheTablePoints) {
  struct Case {
    double sensitivity;
    double gain;
  };
  // The gain is 1.45 times the sensitivity held between 0.35 and 2.5. So 0.1 gives 0.35 * 1.45 =
  // 0.5075, 10 gives 2.5 * 1.45 = 3.625, and NaN ends at the upper bound.
  const Case cases[] = {{1.0, 1.45},  {0.1, 0.5075}, {0.35, 0.5075}, {2.0, 2.9},
                        {2.5, 3.625}, {10, 3.625},   {-3, 0.5075},   {std::nan(""), 3.625}};
  for (const Case& c : cases) {
    auto [dx, dy] = PointerAcceleration::accelerate(10, -4, 0.016, c.sensitivity);
    EXPECT_FLOAT_EQ(dx, static_cast<float>(10 * c.gain)) << c.sensitivity;
    EXPECT_FLOAT_EQ(dy, static_cast<float>(-4 * c.gain)) << c.sensitivity;
  }
  // The time step takes no part.
  EXPECT_EQ(PointerAcceleration::accelerate(3, 3, 0, 1), PointerAcceleration::accelerate(3, 3, 5, 1));
}

TEST(PointerAccelerationTest, ScrollUnitsAndDirections) {
  auto [dx, dy] = PointerAcceleration::scrollUnits(0, 1, true, 1);
  EXPECT_FLOAT_EQ(dx, 0);
  EXPECT_FLOAT_EQ(dy, static_cast<float>(60.0 / 11.0));
  // The flag flips both axes, and they run opposite to each other: with true a positive step
  // scrolls to positive y but negative x, with false the reverse.
  auto [rx, ry] = PointerAcceleration::scrollUnits(1, 1, false, 1);
  EXPECT_GT(rx, 0);
  EXPECT_FLOAT_EQ(ry, static_cast<float>(-60.0 / 11.0));
  auto [nx, ny] = PointerAcceleration::scrollUnits(1, 0, true, 1);
  EXPECT_LT(nx, 0);
  EXPECT_FLOAT_EQ(ny, 0);

  struct Case {
    double speed;
    double used;
  };
  // Speed is held between 0.4 and 2.5, with NaN at the top. Two steps at 0.1 therefore give 2 *
  // 0.4 * 60 / 11, about 4.36.
  const Case cases[] = {{0.1, 0.4}, {0.4, 0.4}, {1.5, 1.5}, {2.5, 2.5}, {3, 2.5}, {std::nan(""), 2.5}};
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(PointerAcceleration::scrollUnits(0, 2, true, c.speed).second,
                    static_cast<float>(2 * c.used * 60.0 / 11.0))
        << c.speed;
}

TEST(PointerAccelerationTest, HugeDeltasSaturateToInfinity) {
  // These deltas fit a double but lie far beyond the largest float, about 3.4e38, so the result
  // becomes an infinity that keeps the sign.
  auto [dx, dy] = PointerAcceleration::accelerate(1e300, -1e300, 0, 1);
  EXPECT_TRUE(std::isinf(dx) && dx > 0);
  EXPECT_TRUE(std::isinf(dy) && dy < 0);
}

}  // namespace
}  // namespace varnox
