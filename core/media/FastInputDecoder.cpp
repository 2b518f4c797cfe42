/*
 * Decodes a fast-input record, one type byte and two floats, ignoring any bytes after the ninth.
 */
#include "core/media/FastInputDecoder.hpp"

#include "core/media/FloatBits.hpp"

namespace varnox::FastInputDecoder {

std::optional<FastInput> decode(ByteView bytes) {
  ByteReader reader(bytes);
  const std::optional<std::uint8_t> type = reader.u8();
  const std::optional<float> first = readFloatBE(reader);
  const std::optional<float> second = readFloatBE(reader);
  // The range check guards the cast below, so a type of 5 never becomes an unnamed enumerator.
  if (!type || !first || !second || *type < 1 || *type > 4) return std::nullopt;
  return FastInput{static_cast<FastInputType>(*type), *first, *second};
}

}  // namespace varnox::FastInputDecoder
