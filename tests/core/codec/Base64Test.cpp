/*
 * Checks Base64 in both directions: standard text with padding, strict decoding, and the URL-safe
 * form without padding. Known pairs fix the alphabet, and round trips over growing lengths cover
 * the three ways a final group can end. Decoding gives an empty optional for any deviation, never
 * partial bytes.
 */
#include <gtest/gtest.h>

#include "core/codec/Base64.hpp"

namespace varnox {
namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Base64Test, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
    EXPECT_EQ(base64Decode(encoded), bytesOf(plain)) << encoded;
  }
}

TEST(Base64Test, RoundTripsEveryByteAndLength) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  // Since 37 leaves remainder 1 when divided by 3, successive lengths end with no padding, two
  // signs, then one.
  for (std::size_t length = 0; length <= all.size(); length += 37) {
    Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_EQ(base64Decode(base64Encode(part)), part);
  }
  Bytes key(32, 0xFB);
  // 32 bytes need 11 groups of three, the last one padded, and 11 * 4 is 44.
  EXPECT_EQ(base64Encode(key).size(), 44u);
}

TEST(Base64Test, StrictDecodingRefuses) {
  const char* refused[] = {
      "Zg",        // padding missing
      "Zg=",       // length not a multiple of 4
      "Zg==Zg==",  // padding before the end
      "Z===",      // more padding than any length needs
      "====",
      "Zm9v\n",  // line break
      " Zm9v",   // white space
      "Zm 9",
      "-_-_",  // URL-safe alphabet
      "Zm9v\xC3\xA9Zg",
      "Zm=v",
  };
  for (const char* text : refused) EXPECT_EQ(base64Decode(text), std::nullopt) << text;
}

TEST(Base64Test, UrlSafeUnpaddedEncoding) {
  // These bits split into the six-bit values 62, 63, 62, 63, the two places where the alphabets
  // differ.
  Bytes bytes = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(base64Encode(bytes), "+/+/");
  EXPECT_EQ(base64UrlEncodeUnpadded(bytes), "-_-_");
  EXPECT_EQ(base64UrlEncodeUnpadded(bytesOf("f")), "Zg");
  // 44 characters less one padding sign; 24 bytes divide evenly and lose none.
  EXPECT_EQ(base64UrlEncodeUnpadded(Bytes(32, 7)).size(), 43u);
  EXPECT_EQ(base64UrlEncodeUnpadded(Bytes(24, 7)).size(), 32u);
}

}  // namespace
}  // namespace varnox
