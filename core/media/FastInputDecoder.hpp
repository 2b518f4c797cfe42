#pragma once

#include <optional>

#include "core/media/FastInputEncoder.hpp"
#include "platform/base/Bytes.hpp"

namespace varnox {

struct FastInput {
  FastInputType type = FastInputType::pointerRel;
  float first = 0;
  float second = 0;

  bool operator==(const FastInput&) const = default;
};

// The host's reading of a fast-input record.
namespace FastInputDecoder {

// None for fewer than 9 bytes or a type outside 1 to 4. The values come back
// as sent, not a number and infinities included: what to make of them is the
// injector's business.
std::optional<FastInput> decode(ByteView bytes);

}  // namespace FastInputDecoder
}  // namespace varnox
