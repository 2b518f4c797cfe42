/*
 * Checks which pasted texts PairingURI::parse accepts as a pairing link and what it reads from
 * them. An accepted link needs the right scheme and host, a non-empty host item and a
 * six-character pin. The other items have fallbacks: the default port, the host as name and no
 * key. A refused text gives nullopt, so the tests assert the optional before they look inside.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/model/PairingURI.hpp"
#include "tests/support/RecordPrinters.hpp"

namespace varnox {
namespace {

constexpr const char* fullLink =
    "varnox://pair?host=192.168.1.20&port=48110&pub=q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA%3D"
    "&pin=012345&name=Studio%20Mac";

TEST(PairingURITest, ReadsTheLinkTheHostWrites) {
  auto link = PairingURI::parse(fullLink);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->host, "192.168.1.20");
  EXPECT_EQ(link->port, 48110);
  EXPECT_EQ(link->serverPubB64, "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA=");
  EXPECT_EQ(link->pin, "012345");
  EXPECT_EQ(link->name, "Studio Mac");
}

TEST(PairingURITest, TrimsPastedWhiteSpaceAndIgnoresCaseOfSchemeAndHost) {
  EXPECT_EQ(PairingURI::parse(std::string("  \t") + fullLink + "\r\n"), PairingURI::parse(fullLink));
  auto link = PairingURI::parse("VARNOX://PAIR?host=10.0.0.5&pin=123456");
  ASSERT_TRUE(link);
  // With only host and pin given, the port becomes 48110, the key stays absent and the name
  // repeats the host.
  EXPECT_EQ(*link, (PairingURI{"10.0.0.5", 48110, std::nullopt, "123456", "10.0.0.5"}));
}

TEST(PairingURITest, PercentEscapesDecodeAndPlusStaysPlus) {
  // Unlike in form encoding, a plus is not a space here. That matters for Base64 keys, which may
  // contain plus signs.
  auto link = PairingURI::parse("varnox://pair?host=h&pin=123456&pub=ab%2Bcd%2F%3D+x&name=a+b%2Bc");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->serverPubB64, "ab+cd/=+x");
  EXPECT_EQ(link->name, "a+b+c");
}

TEST(PairingURITest, PinCountsUserPerceivedCharacters) {
  struct Case {
    std::string pin;
    bool accepted;
  };
  // The length is taken after decoding and in visible characters, not bytes or code points. The
  // flag case holds five digits plus two code points that show as one flag, which makes six. The
  // escaped space in the last case counts as well.
  const Case cases[] = {
      {"123456", true},
      {"abcdef", true},
      {"12345", false},
      {"1234567", false},
      {"", false},
      {"12345%C3%A9", true},                               // é as one character, two bytes
      {"12345e%CC%81", true},                              // e with a combining accent
      {"12345%F0%9F%87%A9%F0%9F%87%AA", true},             // a flag of two regional indicators
      {"1234%F0%9F%91%8D%F0%9F%8F%BD%F0%9F%91%8D", true},  // emoji with and without a skin tone
      {"12%20456", true},
  };
  for (const Case& c : cases) {
    auto link = PairingURI::parse("varnox://pair?host=h&pin=" + c.pin);
    EXPECT_EQ(link.has_value(), c.accepted) << c.pin;
  }
}

TEST(PairingURITest, PortFallsBackToTheDefault) {
  struct Case {
    std::string query;
    std::uint16_t port;
  };
  // A bad port does not refuse the link. 70000 does not fit 16 bits, and a sign or an inner space
  // makes the text no number, so these give 48110. Zero is kept as given, and leading zeros do no
  // harm.
  const Case cases[] = {
      {"&port=5000", 5000}, {"&port=0", 0},           {"&port=65535", 65535}, {"&port=70000", 48110},
      {"&port=abc", 48110}, {"&port=", 48110},        {"&port", 48110},       {"", 48110},
      {"&port=-1", 48110},  {"&port=50%2000", 48110}, {"&port=+5000", 48110}, {"&port=0005000", 5000},
  };
  for (const Case& c : cases) {
    auto link = PairingURI::parse("varnox://pair?host=h&pin=123456" + c.query);
    ASSERT_TRUE(link) << c.query;
    EXPECT_EQ(link->port, c.port) << c.query;
  }
}

TEST(PairingURITest, NameAndKeyItems) {
  auto emptyName = PairingURI::parse("varnox://pair?host=h&pin=123456&name=");
  ASSERT_TRUE(emptyName);
  EXPECT_EQ(emptyName->name, "");
  // An item without an equals sign counts as missing, so the name falls back to the host and the
  // key is absent. With the equals sign, as in the cases around it, the value is present but
  // empty.
  auto noValue = PairingURI::parse("varnox://pair?host=h&pin=123456&name&pub");
  ASSERT_TRUE(noValue);
  EXPECT_EQ(noValue->name, "h");
  EXPECT_EQ(noValue->serverPubB64, std::nullopt);
  auto emptyPub = PairingURI::parse("varnox://pair?host=h&pin=123456&pub=");
  ASSERT_TRUE(emptyPub);
  EXPECT_EQ(emptyPub->serverPubB64, "");
}

TEST(PairingURITest, UnicodeNamesAsTheHostWritesThem) {
  // The host leaves letters unencoded and encodes everything else.
  auto raw = PairingURI::parse("varnox://pair?host=h&pin=123456&name=Caf\xC3\xA9%20M\xC3\xBCller");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->name, "Caf\xC3\xA9 M\xC3\xBCller");
  auto encoded = PairingURI::parse("varnox://pair?host=h&pin=123456&name=Caf%C3%A9");
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->name, "Caf\xC3\xA9");
}

TEST(PairingURITest, RefusedTexts) {
  // The list moves from a wrong scheme, host or form to missing items and then to bad characters.
  // Item names are case-sensitive, although the scheme and host are not. A raw space, a broken
  // escape, or bytes that are not UTF-8, escaped or raw, refuse the whole link, even when they sit
  // in the optional name.
  const char* refused[] = {
      "",
      "   ",
      "https://pair?host=h&pin=123456",
      "varnox://pairing?host=h&pin=123456",
      "varnox:pair?host=h&pin=123456",
      "varnox://pair",
      "varnox://pair?",
      "varnox://pair?&&",
      "varnox://pair?HOST=h&PIN=123456",
      "varnox://pair?host=&pin=123456",
      "varnox://pair?host&pin=123456",
      "varnox://pair?pin=123456",
      "varnox://pair?host=h",
      "varnox://pair?host=h&pin=12345",
      "varnox://pair?host=h&pin=1234567",
      "varnox://pair?host=h h&pin=123456",
      "varnox://pair?host=h&pin=123456&name=%G1",
      "varnox://pair?host=h&pin=123456&name=%",
      "varnox://pair?host=h%FF&pin=123456",
      "varnox://pair?host=h&pin=123456\xFF",
      "varnox://pa ir?host=h&pin=123456",
      "pair?host=h&pin=123456",
  };
  for (const char* text : refused) EXPECT_EQ(PairingURI::parse(text), std::nullopt) << text;
}

TEST(PairingURITest, PartsOfTheAuthorityAndFragmentAreNotLookedAt) {
  auto link = PairingURI::parse("varnox://user@pair:99/some/path?host=h&pin=123456#frag");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->host, "h");
  EXPECT_EQ(link->port, 48110);
}

TEST(PairingURITest, RepeatedNameKeepsTheFirstValue) {
  // The second pin is too short and would refuse the link if it were looked at.
  auto link = PairingURI::parse("varnox://pair?host=a&host=b&pin=123456&pin=12");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->host, "a");
  EXPECT_EQ(link->pin, "123456");
}

}  // namespace
}  // namespace varnox
