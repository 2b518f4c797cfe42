/*
 * Builds fast-input records; the public functions differ only in the type byte they hand to the
 * shared builder, and none of them clamps or checks its values.
 */
#include "core/media/FastInputEncoder.hpp"

#include "core/media/FloatBits.hpp"

namespace varnox::FastInputEncoder {
namespace {

FastInputRecord record(FastInputType type, float first, float second) {
  FastInputRecord out{};
  out[0] = static_cast<std::uint8_t>(type);
  // The first float fills bytes 1 to 4 and the second 5 to 8, matching the decoder's read order.
  writeFloatBE(out, 1, first);
  writeFloatBE(out, 5, second);
  return out;
}

}  // namespace

FastInputRecord pointerRel(float dx, float dy) { return record(FastInputType::pointerRel, dx, dy); }
FastInputRecord scrollHiRes(float dx, float dy) { return record(FastInputType::scrollHiRes, dx, dy); }
FastInputRecord pointerAbs(float nx, float ny) { return record(FastInputType::pointerAbs, nx, ny); }
FastInputRecord pointerRawRel(float dx, float dy) { return record(FastInputType::pointerRawRel, dx, dy); }

}  // namespace varnox::FastInputEncoder
