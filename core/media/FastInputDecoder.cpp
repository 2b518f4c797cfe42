#include "core/media/FastInputDecoder.hpp"

#include "core/media/FloatBits.hpp"

namespace varnox::FastInputDecoder {

std::optional<FastInput> decode(ByteView bytes) {
  if (bytes.size() < std::tuple_size_v<FastInputRecord>) return std::nullopt;
  if (bytes[0] < 1 || bytes[0] > 4) return std::nullopt;
  return FastInput{static_cast<FastInputType>(bytes[0]), readFloatBE(bytes, 1), readFloatBE(bytes, 5)};
}

}  // namespace varnox::FastInputDecoder
