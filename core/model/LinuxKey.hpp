/*
 * Maps between key codes, named keys and the characters they type. A raw code becomes a key by a
 * search through the list of all keys, and a character becomes a code through a second table that
 * holds only unshifted characters. Everything is constexpr and keeps no state, so the lookups also
 * work at compile time. A new key has to be added to the enum and to the list, and to the
 * character table if it types something.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace varnox {

// The keys of a standard keyboard, by their Linux input-event codes.
// One row per keyboard row reads better than one key per line.
// clang-format off
enum class LinuxKey : std::uint16_t {
  // The digits follow their place on the keyboard: 1 to 9 have the code digit + 1, but 0 comes
  // after 9 and has 11, not 1.
  esc = 1, key1 = 2, key2 = 3, key3 = 4, key4 = 5, key5 = 6, key6 = 7, key7 = 8, key8 = 9, key9 = 10, key0 = 11,
  minus = 12, equal = 13, backspace = 14, tab = 15,
  // Letter codes run along the keyboard rows, not the alphabet, so a letter's code cannot be
  // computed from its character; asciiKeys supplies the link.
  q = 16, w = 17, e = 18, r = 19, t = 20, y = 21, u = 22, i = 23, o = 24, p = 25, leftBrace = 26, rightBrace = 27,
  enter = 28, leftCtrl = 29,
  a = 30, s = 31, d = 32, f = 33, g = 34, h = 35, j = 36, k = 37, l = 38, semicolon = 39, apostrophe = 40,
  grave = 41, leftShift = 42, backslash = 43,
  z = 44, x = 45, c = 46, v = 47, b = 48, n = 49, m = 50, comma = 51, dot = 52, slash = 53, rightShift = 54,
  // The codes have gaps: 55 is skipped here, and f11 follows f10 with 87 instead of 69. A range
  // check therefore cannot replace the search in linuxKeyFromRaw.
  leftAlt = 56, space = 57, capsLock = 58,
  f1 = 59, f2 = 60, f3 = 61, f4 = 62, f5 = 63, f6 = 64, f7 = 65, f8 = 66, f9 = 67, f10 = 68, f11 = 87, f12 = 88,
  rightCtrl = 97, rightAlt = 100,
  home = 102, up = 103, pageUp = 104, left = 105, right = 106, end = 107, down = 108, pageDown = 109,
  insert = 110, deleteKey = 111,
  leftMeta = 125, rightMeta = 126,
};
// clang-format on

constexpr std::uint16_t rawValue(LinuxKey key) { return static_cast<std::uint16_t>(key); }

// Every key in declaration order.
inline constexpr std::array<LinuxKey, 83> allLinuxKeys = {
    LinuxKey::esc,       LinuxKey::key1,       LinuxKey::key2,      LinuxKey::key3,       LinuxKey::key4,
    LinuxKey::key5,      LinuxKey::key6,       LinuxKey::key7,      LinuxKey::key8,       LinuxKey::key9,
    LinuxKey::key0,      LinuxKey::minus,      LinuxKey::equal,     LinuxKey::backspace,  LinuxKey::tab,
    LinuxKey::q,         LinuxKey::w,          LinuxKey::e,         LinuxKey::r,          LinuxKey::t,
    LinuxKey::y,         LinuxKey::u,          LinuxKey::i,         LinuxKey::o,          LinuxKey::p,
    LinuxKey::leftBrace, LinuxKey::rightBrace, LinuxKey::enter,     LinuxKey::leftCtrl,   LinuxKey::a,
    LinuxKey::s,         LinuxKey::d,          LinuxKey::f,         LinuxKey::g,          LinuxKey::h,
    LinuxKey::j,         LinuxKey::k,          LinuxKey::l,         LinuxKey::semicolon,  LinuxKey::apostrophe,
    LinuxKey::grave,     LinuxKey::leftShift,  LinuxKey::backslash, LinuxKey::z,          LinuxKey::x,
    LinuxKey::c,         LinuxKey::v,          LinuxKey::b,         LinuxKey::n,          LinuxKey::m,
    LinuxKey::comma,     LinuxKey::dot,        LinuxKey::slash,     LinuxKey::rightShift, LinuxKey::leftAlt,
    LinuxKey::space,     LinuxKey::capsLock,   LinuxKey::f1,        LinuxKey::f2,         LinuxKey::f3,
    LinuxKey::f4,        LinuxKey::f5,         LinuxKey::f6,        LinuxKey::f7,         LinuxKey::f8,
    LinuxKey::f9,        LinuxKey::f10,        LinuxKey::f11,       LinuxKey::f12,        LinuxKey::rightCtrl,
    LinuxKey::rightAlt,  LinuxKey::home,       LinuxKey::up,        LinuxKey::pageUp,     LinuxKey::left,
    LinuxKey::right,     LinuxKey::end,        LinuxKey::down,      LinuxKey::pageDown,   LinuxKey::insert,
    LinuxKey::deleteKey, LinuxKey::leftMeta,   LinuxKey::rightMeta,
};

// Casting an arbitrary code would give a LinuxKey without a name; the search returns only listed
// keys. So 87 gives f11, while 55 and 0 give nothing. A key missing from allLinuxKeys would not be
// found, even if the enum has it.
constexpr std::optional<LinuxKey> linuxKeyFromRaw(std::uint16_t code) {
  for (LinuxKey key : allLinuxKeys)
    if (rawValue(key) == code) return key;
  return std::nullopt;
}

// A character typed without Shift, and the key that types it.
struct AsciiKey {
  char character;
  LinuxKey key;
};

// The 26 letters, 10 digits and 12 other characters, as a US layout types them without Shift. Each
// character appears once, so the order does not affect a lookup.
inline constexpr std::array<AsciiKey, 48> asciiKeys = {{
    {'a', LinuxKey::a},          {'b', LinuxKey::b},          {'c', LinuxKey::c},         {'d', LinuxKey::d},
    {'e', LinuxKey::e},          {'f', LinuxKey::f},          {'g', LinuxKey::g},         {'h', LinuxKey::h},
    {'i', LinuxKey::i},          {'j', LinuxKey::j},          {'k', LinuxKey::k},         {'l', LinuxKey::l},
    {'m', LinuxKey::m},          {'n', LinuxKey::n},          {'o', LinuxKey::o},         {'p', LinuxKey::p},
    {'q', LinuxKey::q},          {'r', LinuxKey::r},          {'s', LinuxKey::s},         {'t', LinuxKey::t},
    {'u', LinuxKey::u},          {'v', LinuxKey::v},          {'w', LinuxKey::w},         {'x', LinuxKey::x},
    {'y', LinuxKey::y},          {'z', LinuxKey::z},          {'1', LinuxKey::key1},      {'2', LinuxKey::key2},
    {'3', LinuxKey::key3},       {'4', LinuxKey::key4},       {'5', LinuxKey::key5},      {'6', LinuxKey::key6},
    {'7', LinuxKey::key7},       {'8', LinuxKey::key8},       {'9', LinuxKey::key9},      {'0', LinuxKey::key0},
    {' ', LinuxKey::space},      {'-', LinuxKey::minus},      {'=', LinuxKey::equal},     {'[', LinuxKey::leftBrace},
    {']', LinuxKey::rightBrace}, {'\\', LinuxKey::backslash}, {';', LinuxKey::semicolon}, {'\'', LinuxKey::apostrophe},
    {'`', LinuxKey::grave},      {',', LinuxKey::comma},      {'.', LinuxKey::dot},       {'/', LinuxKey::slash},
}};

// The code of the key that types one character (UTF-8 text) without Shift; an
// upper-case letter maps like its lower-case form. Nothing for every other text.
constexpr std::optional<std::uint16_t> linuxKeyFromAsciiChar(std::string_view character) {
  // The size counts bytes, so empty text and any character outside ASCII, which takes at least two
  // bytes in UTF-8, end here.
  if (character.size() != 1) return std::nullopt;
  char c = character[0];
  // 'Q' becomes 'q' and gives 16. The result does not tell that Shift was needed, so a caller that
  // wants the capital must handle Shift itself.
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const AsciiKey& entry : asciiKeys)
    if (entry.character == c) return rawValue(entry.key);
  // Reached by shifted symbols such as '!' and by control characters such as tab and newline,
  // although tab and enter exist as keys.
  return std::nullopt;
}

}  // namespace varnox
