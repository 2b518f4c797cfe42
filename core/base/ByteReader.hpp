#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/base/ByteOrder.hpp"

namespace varnox {
namespace detail {

// The unsigned integer whose bytes start at data, most significant first: one load.
template <std::unsigned_integral T>
T loadBigEndian(const std::uint8_t* data) {
  T value;
  std::memcpy(&value, data, sizeof(T));
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof(T) == 2) value = __builtin_bswap16(value);
    if constexpr (sizeof(T) == 4) value = __builtin_bswap32(value);
    if constexpr (sizeof(T) == 8) value = __builtin_bswap64(value);
  }
  return value;
}

}  // namespace detail

// N bytes that are known to be there, for records of a fixed layout: each
// field's offset is checked against N when compiling, so no read can pass
// the end and none needs a check when running.
template <std::size_t N>
class FixedBytes {
 public:
  explicit FixedBytes(const std::uint8_t* data) : data_(data) {}

  // The unsigned integer at offset At, most significant byte first.
  template <std::unsigned_integral T, std::size_t At>
  T read() const {
    static_assert(At + sizeof(T) <= N, "the field ends past the record");
    return detail::loadBigEndian<T>(data_ + At);
  }

 private:
  const std::uint8_t* data_;
};

// Sequential, bounds-checked reads over bytes from outside. Every read first
// checks that its bytes are there; a short read returns nothing and leaves
// the position unchanged, so parsers of peer input never read past the end.
class ByteReader {
 public:
  explicit ByteReader(ByteView bytes) : bytes_(bytes) {}

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return bytes_.size() - position_; }
  bool has(std::size_t count) const { return count <= remaining(); }

  std::optional<std::uint8_t> u8() {
    if (!has(1)) return std::nullopt;
    return bytes_[position_++];
  }
  std::optional<std::uint16_t> u16() { return read<std::uint16_t>(); }
  std::optional<std::uint32_t> u32() { return read<std::uint32_t>(); }
  std::optional<std::uint64_t> u64() { return read<std::uint64_t>(); }

  std::optional<ByteView> take(std::size_t count) {
    if (!has(count)) return std::nullopt;
    ByteView out = bytes_.subspan(position_, count);
    position_ += count;
    return out;
  }
  template <std::size_t N>
  std::optional<FixedBytes<N>> fixed() {
    if (!has(N)) return std::nullopt;
    FixedBytes<N> out(bytes_.data() + position_);
    position_ += N;
    return out;
  }
  bool skip(std::size_t count) { return take(count).has_value(); }
  ByteView rest() {
    ByteView out = bytes_.subspan(position_);
    position_ = bytes_.size();
    return out;
  }

 private:
  template <std::unsigned_integral T>
  std::optional<T> read() {
    if (!has(sizeof(T))) return std::nullopt;
    const T value = detail::loadBigEndian<T>(bytes_.data() + position_);
    position_ += sizeof(T);
    return value;
  }

  ByteView bytes_;
  std::size_t position_ = 0;
};

}  // namespace varnox
