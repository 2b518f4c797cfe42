#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "platform/base/Bytes.hpp"
#include "platform/base/Check.hpp"

namespace varnox {

// Appends an 8-, 16-, 32- or 64-bit integer, most significant byte first.
template <std::integral T>
void appendBigEndian(Bytes& out, T value) {
  using U = std::make_unsigned_t<T>;
  U bits = static_cast<U>(value);
  for (int shift = static_cast<int>(sizeof(T) * 8) - 8; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

// Writes into a buffer that the caller has sized; returns the next offset.
template <std::integral T>
std::size_t writeBigEndian(MutableByteView out, std::size_t at, T value) {
  VARNOX_CHECK(at <= out.size() && sizeof(T) <= out.size() - at);
  using U = std::make_unsigned_t<T>;
  U bits = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out[at + i] = static_cast<std::uint8_t>(bits >> (8 * (sizeof(T) - 1 - i)));
  return at + sizeof(T);
}

// Callers check the record's length first; a read past the end is a bug.
inline std::uint16_t readUInt16BE(ByteView bytes, std::size_t at) {
  VARNOX_CHECK(at <= bytes.size() && 2 <= bytes.size() - at);
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

inline std::uint32_t readUInt32BE(ByteView bytes, std::size_t at) {
  VARNOX_CHECK(at <= bytes.size() && 4 <= bytes.size() - at);
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}

inline std::uint64_t readUInt64BE(ByteView bytes, std::size_t at) {
  return (std::uint64_t{readUInt32BE(bytes, at)} << 32) | readUInt32BE(bytes, at + 4);
}

}  // namespace varnox
