/*
 * Makes random identifiers and converts them between 16 octets and hyphenated hexadecimal text.
 * The JSON functions use the same parser and the upper-case writer, so a stored identifier reads
 * back as the same value.
 */
#include "core/codec/Uuid.hpp"

#include <nlohmann/json.hpp>

#include "core/codec/JsonDecodeError.hpp"
#include "platform/crypto/SecureRandom.hpp"

namespace varnox {
namespace {

// Text offsets at which the canonical form has a hyphen.
constexpr bool isHyphenAt(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string format(const Uuid::Octets& octets, const char* digits) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < octets.size(); ++i) {
    // A hyphen before octets 4, 6, 8 and 10 lands at text offsets 8, 13, 18 and 23, the places the
    // parser expects.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[octets[i] >> 4]);
    out.push_back(digits[octets[i] & 0x0F]);
  }
  return out;
}

}  // namespace

Uuid Uuid::random() {
  Octets octets;
  platform::secureRandomFill(octets);
  // The high half of octet 6 becomes the version and the top two bits of octet 8 the variant,
  // leaving 122 random bits. For example, 0xAB in octet 6 becomes 0x4B, and 0xFF in octet 8
  // becomes 0xBF.
  octets[6] = static_cast<std::uint8_t>((octets[6] & 0x0F) | 0x40);
  octets[8] = static_cast<std::uint8_t>((octets[8] & 0x3F) | 0x80);
  return Uuid(octets);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Octets octets{};
  std::size_t nibbles = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isHyphenAt(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int value = nibble(text[i]);
    if (value < 0) return std::nullopt;
    // The high digit comes first: "A7" makes the octet 0x0A and then 0xA7. With four of the 36
    // characters taken by hyphens, the other 32 fill the 16 octets exactly.
    octets[nibbles / 2] = static_cast<std::uint8_t>(octets[nibbles / 2] << 4 | value);
    ++nibbles;
  }
  return Uuid(octets);
}

std::string Uuid::upperText() const { return format(octets_, "0123456789ABCDEF"); }

std::string Uuid::lowerText() const { return format(octets_, "0123456789abcdef"); }

nlohmann::json Uuid::toJson() const { return upperText(); }

Uuid Uuid::fromJson(const nlohmann::json& value) {
  if (!value.is_string()) throw JsonDecodeError("expected a UUID string");
  std::optional<Uuid> uuid = parse(value.get_ref<const std::string&>());
  if (!uuid) throw JsonDecodeError("not a UUID: " + value.get<std::string>());
  return *uuid;
}

}  // namespace varnox
