#include "platform/video/AnnexB.hpp"

namespace varnox::platform {
namespace {

// The offset of the next 00 00 01 at or after `from`, or the size.
std::size_t findStartCode(ByteView stream, std::size_t from) {
  for (std::size_t i = from; i + 3 <= stream.size(); ++i) {
    if (stream[i + 2] > 1) {
      i += 2;
      continue;
    }
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) return i;
  }
  return stream.size();
}

}  // namespace

std::vector<NalUnitView> splitAnnexB(ByteView stream) {
  std::vector<NalUnitView> units;
  std::size_t code = findStartCode(stream, 0);
  while (code < stream.size()) {
    std::size_t begin = code + 3;
    std::size_t next = findStartCode(stream, begin);
    std::size_t end = next;
    // The zero before 00 00 01 belongs to a 4-byte start code; trailing
    // zeros of a unit are never part of it.
    while (end > begin && stream[end - 1] == 0) --end;
    if (end > begin) units.push_back({stream.subspan(begin, end - begin)});
    code = next;
  }
  return units;
}

void appendWithFourByteStartCodes(ByteView stream, Bytes& out) {
  static constexpr std::uint8_t startCode[] = {0, 0, 0, 1};
  for (const NalUnitView& unit : splitAnnexB(stream)) {
    out.insert(out.end(), std::begin(startCode), std::end(startCode));
    append(out, unit.bytes);
  }
}

}  // namespace varnox::platform
