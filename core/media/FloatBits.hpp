#pragma once

#include <bit>
#include <cstdint>

#include "core/base/ByteOrder.hpp"

namespace varnox {

// Floats travel as their IEEE-754 single-precision pattern, most significant byte first.
inline std::size_t writeFloatBE(MutableByteView out, std::size_t at, float value) {
  return writeBigEndian(out, at, std::bit_cast<std::uint32_t>(value));
}

inline float readFloatBE(ByteView bytes, std::size_t at) { return std::bit_cast<float>(readUInt32BE(bytes, at)); }

}  // namespace varnox
