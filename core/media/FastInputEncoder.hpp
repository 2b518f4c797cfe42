#pragma once

#include <array>
#include <cstdint>

namespace varnox {

// The type byte of a 9-byte fast-input record.
enum class FastInputType : std::uint8_t {
  pointerRel = 1,
  scrollHiRes = 2,
  pointerAbs = 3,
  pointerRawRel = 4,
};

// Type byte, then the two values as big-endian IEEE-754 single-precision patterns.
using FastInputRecord = std::array<std::uint8_t, 9>;

// The viewer's continuous pointer and scroll input, sent as datagrams that
// may be lost; the values travel exactly as the desktop view produced them.
namespace FastInputEncoder {

FastInputRecord pointerRel(float dx, float dy);
FastInputRecord scrollHiRes(float dx, float dy);
// nx, ny normalised to 0 to 1.
FastInputRecord pointerAbs(float nx, float ny);
// Unaccelerated relative motion.
FastInputRecord pointerRawRel(float dx, float dy);

}  // namespace FastInputEncoder
}  // namespace varnox
