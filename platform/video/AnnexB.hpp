#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/Bytes.hpp"

namespace varnox::platform {

// One unit of an Annex-B stream, without its start code.
struct NalUnitView {
  ByteView bytes;
};

// The units of an Annex-B byte stream that separates them by 3- or 4-byte
// start codes, in order. Bytes before the first start code are not a unit.
std::vector<NalUnitView> splitAnnexB(ByteView stream);

// Appends every unit of `stream` to `out` behind a 4-byte start code, so
// that each unit (parameter set, SEI or slice) starts with 00 00 00 01.
void appendWithFourByteStartCodes(ByteView stream, Bytes& out);

}  // namespace varnox::platform
