/*
 * Covers identifiers and points in time as they appear in JSON. Identifiers are read in either
 * letter case and written in upper case, and dates are plain numbers of seconds counted from the
 * start of 2001. Both refuse a value of another type by throwing JsonDecodeError, whereas
 * Uuid::parse returns an empty optional.
 */
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "core/codec/Date.hpp"
#include "core/codec/JsonDecodeError.hpp"
#include "core/codec/Uuid.hpp"

namespace varnox {
namespace {

TEST(UuidTest, TextFormsAndParsing) {
  auto uuid = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->upperText(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(uuid->lowerText(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  EXPECT_EQ(uuid->octets()[0], 0xE6);
  EXPECT_EQ(uuid->octets()[15], 0x5F);
  EXPECT_EQ(Uuid::parse("E621E1F8-c36c-495A-93fc-0C247A3E6E5F"), uuid);

  // Only the form with hyphens after 8, 12, 16 and 20 digits is read; the last entry has the right
  // length but its first hyphen sits one place early.
  const char* refused[] = {
      "",
      "e621e1f8c36c495a93fc0c247a3e6e5f",
      "{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}",
      "e621e1f8-c36c-495a-93fc-0c247a3e6e5",
      "e621e1f8-c36c-495a-93fc-0c247a3e6e5fa",
      "e621e1f8-c36c-495a-93fc+0c247a3e6e5f",
      "g621e1f8-c36c-495a-93fc-0c247a3e6e5f",
      "e621e1f-8c36c-495a-93fc-0c247a3e6e5f",
  };
  for (const char* text : refused) EXPECT_EQ(Uuid::parse(text), std::nullopt) << text;
}

TEST(UuidTest, RandomIsVersion4AndUnique) {
  std::set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    Uuid uuid = Uuid::random();
    // The upper half of octet 6 holds the version, and the top two bits of octet 8 are binary 10,
    // which is 2.
    EXPECT_EQ(uuid.octets()[6] >> 4, 4);
    EXPECT_EQ(uuid.octets()[8] >> 6, 2);
    // Eight digits, a hyphen, four digits and a hyphen come first, so index 14 is the version
    // digit.
    EXPECT_EQ(uuid.lowerText()[14], '4');
    EXPECT_EQ(Uuid::parse(uuid.lowerText()), uuid);
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(UuidTest, JsonIsUpperCaseTextAndReadsEitherCase) {
  Uuid uuid = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  EXPECT_EQ(uuid.toJson(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(Uuid::fromJson("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), uuid);
  EXPECT_THROW(Uuid::fromJson("not-a-uuid"), JsonDecodeError);
  EXPECT_THROW(Uuid::fromJson(42), JsonDecodeError);
}

TEST(DateTest, ReferenceDateIsFirstOfJanuary2001) {
  // 978307200 seconds lie between the starts of 1970 and 2001, and adding them to 726842096.25
  // gives 1705149296.25.
  EXPECT_DOUBLE_EQ(Date::fromUnixSeconds(978307200.0).secondsSinceReferenceDate(), 0.0);
  Date date = Date::fromReferenceSeconds(726842096.25);
  EXPECT_DOUBLE_EQ(date.unixSeconds(), 1705149296.25);
  EXPECT_EQ(date.toJson(), 726842096.25);
  // A quarter is exact in binary, so plain equality holds after the round trip.
  EXPECT_EQ(Date::fromJson(nlohmann::json(726842096.25)), date);
  // Whole numbers and times before 2001 are accepted too.
  EXPECT_EQ(Date::fromJson(nlohmann::json(-5)), Date::fromReferenceSeconds(-5));
  EXPECT_THROW(Date::fromJson("2024-01-13"), JsonDecodeError);
  EXPECT_THROW(Date::fromJson(nullptr), JsonDecodeError);
  EXPECT_LT(Date::fromReferenceSeconds(1), Date::fromReferenceSeconds(1.5));
}

// 1.7e9 falls in November 2023, so the test needs a clock set later than that.
TEST(DateTest, NowIsAfterThisCodeWasWritten) { EXPECT_GT(Date::now().unixSeconds(), 1.7e9); }

}  // namespace
}  // namespace varnox
