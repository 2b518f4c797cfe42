#pragma once

#include <cstdint>

// Channel sequence numbers wrap from 0xFFFFFFFF to 0, so they are ordered by
// their difference modulo 2^32 read as a signed 32-bit number.
namespace varnox::RudpSeq {

constexpr std::int32_t diff(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b); }
constexpr bool before(std::uint32_t a, std::uint32_t b) { return diff(a, b) < 0; }
constexpr bool atOrBefore(std::uint32_t a, std::uint32_t b) { return diff(a, b) <= 0; }
constexpr bool after(std::uint32_t a, std::uint32_t b) { return diff(a, b) > 0; }
constexpr std::uint32_t later(std::uint32_t a, std::uint32_t b) { return after(a, b) ? a : b; }

}  // namespace varnox::RudpSeq
