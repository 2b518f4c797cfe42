#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace varnox {

// A 128-bit identifier. Stored JSON writes it in upper case; the device's
// client identifier is its lower-case text. Reading accepts either case.
class Uuid {
 public:
  using Octets = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;
  constexpr explicit Uuid(const Octets& octets) : octets_(octets) {}

  // Version 4, from the secure random source.
  static Uuid random();
  // The canonical 8-4-4-4-12 hexadecimal form, 36 characters, either case.
  static std::optional<Uuid> parse(std::string_view text);

  const Octets& octets() const { return octets_; }
  std::string upperText() const;
  std::string lowerText() const;

  // The upper-case text.
  nlohmann::json toJson() const;
  // A string in canonical form; throws JsonDecodeError otherwise.
  static Uuid fromJson(const nlohmann::json& value);

  auto operator<=>(const Uuid&) const = default;

 private:
  Octets octets_{};
};

}  // namespace varnox
