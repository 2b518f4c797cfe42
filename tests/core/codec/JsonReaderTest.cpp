/*
 * Fixes the rules for turning JSON text into typed values. Text is parsed under a depth limit,
 * then single values are decoded without type conversion, and two readers fetch keys from an
 * object. The strict reader throws an error naming the path of the bad value, while the loose one
 * gives an empty result for that key and goes on. The tryDecodeJson and decodeJsonText functions
 * sit on top and turn a failure into an empty optional.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/codec/JsonText.hpp"
#include "core/codec/LooseJsonReader.hpp"
#include "core/codec/StrictJsonReader.hpp"
#include "tests/support/JsonLiteral.hpp"

namespace varnox {
namespace {

using test::parsed;

// A minimal record that decodes through the strict reader, so lists and nested paths can be tested
// without a real message type.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;

  static Point fromJson(const nlohmann::json& object) {
    StrictJsonReader reader(object);
    // Braced initialisers are evaluated from left to right, so x is read first and would be the
    // key reported if both were bad.
    return {reader.required<std::int32_t>("x"), reader.required<std::int32_t>("y")};
  }
  bool operator==(const Point&) const = default;
};

// The text itself must be valid JSON; what is being asked is whether the parsed value fits T.
template <typename T>
bool decodes(std::string_view text) {
  return tryDecodeJson<T>(parsed(text)).has_value();
}

TEST(JsonValueTest, IntegersComeOnlyFromIntegralNumbersInRange) {
  EXPECT_EQ(decodeJson<std::uint16_t>(parsed("65535")), 65535);
  EXPECT_EQ(decodeJson<std::uint16_t>(parsed("0")), 0);
  // A number written with a fraction or exponent is accepted if its value is whole: 25.0 gives 25
  // and 1e3 gives 1000.
  EXPECT_EQ(decodeJson<std::int64_t>(parsed("25.0")), 25);
  EXPECT_EQ(decodeJson<std::int64_t>(parsed("1e3")), 1000);
  EXPECT_EQ(decodeJson<std::int64_t>(parsed("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(decodeJson<std::uint64_t>(parsed("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(decodeJson<std::int32_t>(parsed("-0.0")), 0);

  const char* refusedForUInt16[] = {"70000", "65536", "-1", "1.5", "\"80\"", "true", "null", "[1]", "{}", "1e300"};
  for (const char* text : refusedForUInt16) EXPECT_FALSE(decodes<std::uint16_t>(text)) << text;
  // The last two large entries are 2^64, one above the maximum. Converted to a double the maximum
  // rounds up to 2^64 as well, so a range check that compares doubles with "not greater than"
  // would wrongly accept them.
  const char* refusedForUInt64[] = {"-1", "1.5", "18446744073709551616", "1.8446744073709552e19", "-0.5"};
  for (const char* text : refusedForUInt64) EXPECT_FALSE(decodes<std::uint64_t>(text)) << text;
  // The first entry is 2^63, one above the signed maximum, though it would still fit an unsigned
  // integer.
  const char* refusedForInt64[] = {"9223372036854775808", "9.3e18", "-9.3e18", "0.1"};
  for (const char* text : refusedForInt64) EXPECT_FALSE(decodes<std::int64_t>(text)) << text;
}

TEST(JsonValueTest, BooleansComeOnlyFromTrueAndFalse) {
  EXPECT_TRUE(decodeJson<bool>(parsed("true")));
  EXPECT_FALSE(decodeJson<bool>(parsed("false")));
  for (const char* text : {"1", "0", "\"true\"", "null"}) EXPECT_FALSE(decodes<bool>(text)) << text;
}

TEST(JsonValueTest, StringsAndDoublesKeepTheirTypes) {
  EXPECT_EQ(decodeJson<std::string>(parsed("\"h\\u00e9\"")), "h\xC3\xA9");
  EXPECT_FALSE(decodes<std::string>("12"));
  EXPECT_DOUBLE_EQ(decodeJson<double>(parsed("2")), 2.0);
  EXPECT_DOUBLE_EQ(decodeJson<double>(parsed("-0.25")), -0.25);
  // Unlike integers, doubles accept a value they cannot hold exactly: this one is rounded to 2^64,
  // and so is the literal it is compared with.
  EXPECT_DOUBLE_EQ(decodeJson<double>(parsed("18446744073709551615")), 18446744073709551615.0);
  EXPECT_FALSE(decodes<double>("\"2\""));
}

TEST(JsonValueTest, OneBadElementFailsTheWholeList) {
  EXPECT_EQ(decodeJson<std::vector<std::uint16_t>>(parsed("[1, 2, 3]")), (std::vector<std::uint16_t>{1, 2, 3}));
  EXPECT_TRUE(decodeJson<std::vector<Point>>(parsed("[]")).empty());
  try {
    decodeJson<std::vector<Point>>(parsed(R"([{"x": 1, "y": 2}, {"x": 1, "y": 2.5}])"));
    // Without this line the test would pass silently if the decoder stopped throwing.
    FAIL() << "decoded";
  } catch (const JsonDecodeError& error) {
    // The first point is sound, so the path has to name index 1 and then the key with the
    // fractional value.
    EXPECT_EQ(error.path(), "[1].y");
  }
  EXPECT_FALSE(decodes<std::vector<Point>>(R"({"x": 1, "y": 2})"));
}

TEST(StrictJsonReaderTest, RequiredOptionalAndFallback) {
  nlohmann::json object = parsed(R"({"a": 1, "n": null, "s": "t", "extra": [true]})");
  StrictJsonReader reader(object);
  EXPECT_EQ(reader.required<int>("a"), 1);
  EXPECT_EQ(reader.optional<std::string>("s"), "t");
  EXPECT_EQ(reader.optional<std::string>("n"), std::nullopt);
  EXPECT_EQ(reader.optional<std::string>("missing"), std::nullopt);
  // Null counts as absent, so the fallback is used, and has() reports false for the same key.
  EXPECT_EQ(reader.valueOr<int>("n", 7), 7);
  EXPECT_TRUE(reader.has("a"));
  EXPECT_FALSE(reader.has("n"));

  EXPECT_THROW(reader.required<int>("n"), JsonDecodeError);
  EXPECT_THROW(reader.required<int>("missing"), JsonDecodeError);
  // A present value of the wrong type is an error even where the key is optional.
  EXPECT_THROW(reader.optional<int>("s"), JsonDecodeError);
  // The fallback covers absence only; hiding a wrong type behind 7 would leave the sender's
  // mistake unnoticed.
  EXPECT_THROW(reader.valueOr<int>("s", 7), JsonDecodeError);

  // The check for an object is made on construction, before any key is asked for.
  for (const char* text : {"[]", "1", "\"x\"", "null"}) EXPECT_THROW(StrictJsonReader(parsed(text)), JsonDecodeError);
}

TEST(StrictJsonReaderTest, ErrorNamesThePath) {
  nlohmann::json object = parsed(R"({"points": [{"x": 1, "y": 1}, {"x": 1}]})");
  try {
    StrictJsonReader(object).required<std::vector<Point>>("points");
    FAIL() << "decoded";
  } catch (const JsonDecodeError& error) {
    // The path joins the outer key, the list index and the inner key, so one message is enough to
    // locate the value; what() adds the reason after a colon.
    EXPECT_EQ(error.path(), "points[1].y");
    EXPECT_STREQ(error.what(), "points[1].y: missing");
  }
}

// The same mistakes that make the strict reader throw are met here with an empty result for that
// key alone: "flag" holds 1 and is no boolean, yet "width" and "points" are still read.
TEST(LooseJsonReaderTest, EachKeyFallsBackOnItsOwn) {
  nlohmann::json message =
      parsed(R"({"flag": 1, "width": 1920, "scale": "2", "points": [{"x": 1, "y": 2}], "n": null})");
  LooseJsonReader reader(message);
  EXPECT_EQ(reader.get<bool>("flag"), std::nullopt);
  EXPECT_EQ(reader.valueOr<bool>("flag", true), true);
  EXPECT_EQ(reader.get<std::int64_t>("width"), 1920);
  EXPECT_EQ(reader.get<double>("scale"), std::nullopt);
  EXPECT_EQ(reader.get<std::vector<Point>>("points"), (std::vector<Point>{{1, 2}}));
  // The key exists but holds null, and find() treats that as not found.
  EXPECT_EQ(reader.find("n"), nullptr);
  EXPECT_NE(reader.find("flag"), nullptr);

  nlohmann::json notAnObject = parsed("[1, 2]");
  // The array has an element at index 0, but "0" is looked up as an object key, so nothing is
  // found and nothing is thrown.
  EXPECT_EQ(LooseJsonReader(notAnObject).get<int>("0"), std::nullopt);
}

TEST(JsonTextTest, ParseRefusesWhatIsNotOneValue) {
  EXPECT_EQ(parseJsonText(" {\"a\": [1, 2]} \n"), parsed(R"({"a":[1,2]})"));
  // The explicit length 5 keeps the zero byte inside the text; a plain literal would end there.
  // Among the others are trailing content, a second value, a broken UTF-8 sequence, and 1e999,
  // which is too large for a double.
  const std::string refused[] = {
      "", "{", "{\"a\":1} x", "{\"a\":1}{}", "[1,]", "\"\xC3\x28\"", std::string("\"a\0b\"", 5), "NaN", "1e999",
  };
  for (const std::string& text : refused) EXPECT_EQ(parseJsonText(text), std::nullopt) << text;
}

TEST(JsonTextTest, NestingIsCapped) {
  // Depth counts open brackets, so nested(2) is "[[]]".
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parseJsonText(nested(maxJsonDepth)).has_value());
  EXPECT_EQ(parseJsonText(nested(maxJsonDepth + 1)), std::nullopt);
  // Such depth could exhaust the stack of a recursive parser, so it must come back as an ordinary
  // refusal.
  EXPECT_EQ(parseJsonText(nested(200000)), std::nullopt);
}

TEST(JsonTextTest, DumpIsCompactAndRefusesInvalidUtf8) {
  EXPECT_EQ(dumpJsonText(parsed(R"({ "b" : [ 1, true ], "a" : "x" })")), R"({"a":"x","b":[1,true]})");
  // The bytes FF and FE cannot occur in UTF-8, so no valid JSON text exists for this value.
  nlohmann::json bad = {{"name", std::string("\xFF\xFE")}};
  EXPECT_EQ(dumpJsonText(bad), std::nullopt);
}

TEST(JsonTextTest, DecodeJsonTextTakesAnyText) {
  EXPECT_EQ(decodeJsonText<Point>(R"({"x": 3, "y": -4, "z": "ignored"})"), (Point{3, -4}));
  EXPECT_EQ(decodeJsonText<Point>(R"({"x": 3})"), std::nullopt);
  EXPECT_EQ(decodeJsonText<Point>("not json"), std::nullopt);
  // 3000000000 is above the 32-bit maximum of 2147483647, and the value is refused, not wrapped.
  EXPECT_EQ(decodeJsonText<Point>(R"({"x": 3000000000, "y": 0})"), std::nullopt);
}

}  // namespace
}  // namespace varnox
