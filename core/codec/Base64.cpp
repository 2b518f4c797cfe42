/*
 * Converts bytes to Base64 text and back, moving 24 bits at a time as three bytes against four
 * symbols. Both encoders share one routine and differ only in alphabet and padding. The decoder
 * reads the standard alphabet alone, through a lookup table built at compile time.
 */
#include "core/codec/Base64.hpp"

#include <array>

namespace varnox {
namespace {

constexpr char standardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char urlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> decodeTable() {
  std::array<std::int8_t, 256> table{};
  // Characters outside the alphabet stay at -1, '=' among them, so a '=' that is not counted as
  // trailing padding makes the text undecodable.
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(standardAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

std::string encode(ByteView bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out.push_back(alphabet[group >> 18]);
    out.push_back(alphabet[group >> 12 & 63]);
    out.push_back(alphabet[group >> 6 & 63]);
    out.push_back(alphabet[group & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One leftover byte becomes two symbols and two become three, with the missing low bits zero.
    // The single byte 0xFF gives indexes 63 and 48, so the padded text is "/w==".
    std::uint32_t group = std::uint32_t{bytes[i]} << 16 | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    out.push_back(alphabet[group >> 18]);
    out.push_back(alphabet[group >> 12 & 63]);
    if (rest == 2) out.push_back(alphabet[group >> 6 & 63]);
    if (pad) out.append(rest == 2 ? "=" : "==");
  }
  return out;
}

}  // namespace

std::string base64Encode(ByteView bytes) { return encode(bytes, standardAlphabet, true); }

std::string base64UrlEncodeUnpadded(ByteView bytes) { return encode(bytes, urlAlphabet, false); }

std::optional<Bytes> base64Decode(std::string_view text) {
  static constexpr auto table = decodeTable();
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // The length is a multiple of 4 here, so a non-empty text has at least four characters and
  // size() - 2 stays in range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::size_t symbols = text.size() - padding;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    std::int8_t value = table[static_cast<unsigned char>(text[i])];
    if (value < 0) return std::nullopt;
    group = group << 6 | static_cast<std::uint32_t>(value);
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      out.push_back(static_cast<std::uint8_t>(group >> 8));
      out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
    }
  }
  if (padding == 2) {
    // Two symbols hold 12 bits, so dropping the low 4 leaves the one byte. Three symbols hold 18
    // bits, so the two bytes start at bits 10 and 2.
    out.push_back(static_cast<std::uint8_t>(group >> 4));
  } else if (padding == 1) {
    out.push_back(static_cast<std::uint8_t>(group >> 10));
    out.push_back(static_cast<std::uint8_t>(group >> 2));
  }
  return out;
}

}  // namespace varnox
