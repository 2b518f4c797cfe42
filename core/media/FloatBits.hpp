#pragma once

#include <bit>
#include <cstdint>
#include <optional>

#include "core/base/ByteOrder.hpp"
#include "core/base/ByteReader.hpp"

namespace varnox {

// Floats travel as their IEEE-754 single-precision pattern, most significant byte first.
inline std::size_t writeFloatBE(MutableByteView out, std::size_t at, float value) {
  return writeBigEndian(out, at, std::bit_cast<std::uint32_t>(value));
}

inline std::optional<float> readFloatBE(ByteReader& reader) {
  const std::optional<std::uint32_t> bits = reader.u32();
  if (!bits) return std::nullopt;
  return std::bit_cast<float>(*bits);
}

}  // namespace varnox
