/*
 * Checks the text helpers at the edges of Unicode: counting what a reader sees as one character,
 * trimming white space, validating UTF-8 and percent-encoding. Non-ASCII input is mostly spelled
 * as bytes, so that combining, invisible and ill-formed sequences are exact and do not depend on
 * an editor.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text/UnicodeText.hpp"

namespace varnox::platform {
namespace {

TEST(GraphemeCountTest, CountsUserPerceivedCharacters) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  // An ill-formed byte counts as a character of its own, so "ab\xFF" gives 3 and the count never
  // fails.
  const Case cases[] = {
      {"", 0},
      {"123456", 6},
      {"e\xCC\x81", 1},                                     // e + combining acute accent
      {"\xC3\xA9", 1},                                      // precomposed é
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},              // flag: two regional indicators
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},              // thumbs up with skin tone
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", 1},  // two people joined by ZWJ
      {"\r\n", 1},
      {"ab\xFF", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;
}

TEST(TrimWhiteSpaceTest, StripsUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trimWhiteSpace("  \t\r\nvarnox://pair?a=b\n"), "varnox://pair?a=b");
  // No-break space, ideographic space, line separator, NEL.
  EXPECT_EQ(trimWhiteSpace("\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA8\xC2\x85"), "x y");
  EXPECT_EQ(trimWhiteSpace(" \n\t "), "");
  EXPECT_EQ(trimWhiteSpace(""), "");
  // Zero-width space has no White_Space property; ill-formed bytes stop the trim.
  EXPECT_EQ(trimWhiteSpace("\xE2\x80\x8B"
                           "a"),
            "\xE2\x80\x8B"
            "a");
  EXPECT_EQ(trimWhiteSpace(" \xFF "), "\xFF");
}

TEST(Utf8ValidityTest, RefusesIllFormedSequences) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("caf\xC3\xA9 \xF0\x9F\x91\x8D"));
  // In order: a byte UTF-8 never uses, an overlong form of the slash, a surrogate, a code point
  // just above U+10FFFF, and a sequence cut short.
  for (std::string bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"})
    EXPECT_FALSE(isValidUtf8(bad)) << bad.size();
}

TEST(PercentEncodeTest, KeepsLettersMarksNumbersAndFourMarks) {
  EXPECT_EQ(percentEncodeKeepingAlphanumerics("abc-_.~XYZ019"), "abc-_.~XYZ019");
  EXPECT_EQ(percentEncodeKeepingAlphanumerics("a+b/c="), "a%2Bb%2Fc%3D");
  EXPECT_EQ(percentEncodeKeepingAlphanumerics("Bob's Mac"), "Bob%27s%20Mac");
  EXPECT_EQ(percentEncodeKeepingAlphanumerics("Caf\xC3\xA9"), "Caf\xC3\xA9");
  EXPECT_EQ(percentEncodeKeepingAlphanumerics("e\xCC\x81"), "e\xCC\x81");
  // An emoji is neither letter, mark nor number, so each of its four bytes is escaped, while the
  // accented letter above passes unchanged.
  EXPECT_EQ(percentEncodeKeepingAlphanumerics("\xF0\x9F\x91\x8D"), "%F0%9F%91%8D");
  EXPECT_EQ(percentEncodeKeepingAlphanumerics("%&?#"), "%25%26%3F%23");
  // Ill-formed input gives no result at all, rather than a partly encoded one.
  EXPECT_EQ(percentEncodeKeepingAlphanumerics("bad\xFF"), std::nullopt);
}

}  // namespace
}  // namespace varnox::platform
