/*
 * Checks the text helpers behind the sheets' input fields with tables of typed text and expected
 * results: reading a port, trimming, and counting characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/sheets/SheetInput.hpp"

namespace varnox::test {
namespace {

TEST(SheetInput, ThePortFieldReadsDecimalsThatFitOrGivesTheDefault) {
  struct Case {
    const char* typed;
    std::uint16_t port;
  };
  // Surrounding white space, one plus sign and leading zeros are accepted. Zero, any minus sign,
  // inner spaces and values above 65535 give 48110, and the twenty-digit entry checks that a
  // number too long for the integer type does not wrap into a valid port.
  const Case cases[] = {
      {"48111", 48111},
      {" 48111\n", 48111},
      {"+48111", 48111},
      {"65535", 65535},
      {"1", 1},
      {"", 48110},
      {"   ", 48110},
      {"abc", 48110},
      {"481a1", 48110},
      {"65536", 48110},
      {"70000", 48110},
      {"-1", 48110},
      {"-0", 48110},
      {"0", 48110},
      {"+", 48110},
      {"++1", 48110},
      {"4 8111", 48110},
      {"0048111", 48111},
      {"99999999999999999999", 48110},
      {"\xEF\xBC\x91", 48110},  // a full-width digit is not a decimal digit here
  };
  for (const Case& item : cases) EXPECT_EQ(ui::pairingPortFromText(item.typed), item.port) << "'" << item.typed << "'";
}

TEST(SheetInput, EnablingRulesTrimSpacesAndTabsOnlyAndCountWhatTheUserSees) {
  EXPECT_EQ(ui::trimSpacesAndTabs(" \ta@b.c\t "), "a@b.c");
  // A newline stays here, although the port field drops it.
  EXPECT_EQ(ui::trimSpacesAndTabs("\n"), "\n");
  EXPECT_EQ(ui::trimSpacesAndTabs(" \t "), "");
  struct Case {
    const char* text;
    std::size_t characters;
  };
  // The count is neither bytes nor code points: the accented e has three bytes and two code points
  // but counts as one. Spaces count too, so this function does not trim.
  const Case cases[] = {
      {"", 0},
      {"1234567", 7},
      {"        ", 8},
      {"e\xCC\x81", 1},                                     // e and a combining accent
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 1},  // a ZWJ sequence
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},              // a flag
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
       8},
  };
  for (const Case& item : cases) EXPECT_EQ(ui::characterCount(item.text), item.characters) << item.text;
}

}  // namespace
}  // namespace varnox::test
