#pragma once

#include <cstdint>
#include <optional>

#include "core/base/ByteOrder.hpp"

namespace varnox {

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
  std::optional<std::uint16_t> u16() { return read<std::uint16_t>(2, readUInt16BE); }
  std::optional<std::uint32_t> u32() { return read<std::uint32_t>(4, readUInt32BE); }
  std::optional<std::uint64_t> u64() { return read<std::uint64_t>(8, readUInt64BE); }

  std::optional<ByteView> take(std::size_t count) {
    if (!has(count)) return std::nullopt;
    ByteView out = bytes_.subspan(position_, count);
    position_ += count;
    return out;
  }
  bool skip(std::size_t count) { return take(count).has_value(); }
  ByteView rest() {
    ByteView out = bytes_.subspan(position_);
    position_ = bytes_.size();
    return out;
  }

 private:
  template <typename T, typename F>
  std::optional<T> read(std::size_t width, F reader) {
    if (!has(width)) return std::nullopt;
    T value = reader(bytes_, position_);
    position_ += width;
    return value;
  }

  ByteView bytes_;
  std::size_t position_ = 0;
};

}  // namespace varnox
