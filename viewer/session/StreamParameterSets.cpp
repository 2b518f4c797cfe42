/*
 * Splits each access unit into parameter sets, which are copied and kept, and the remaining units,
 * which are passed on as views. The caller sorts first, then asks whether the sets are complete,
 * and opens a decoder with them when they changed. The kept sets outlast the access unit they came
 * in, so a decoder can be reopened later without new ones.
 */
#include "viewer/session/StreamParameterSets.hpp"

#include <algorithm>

#include "platform/video/AnnexB.hpp"

namespace varnox {
namespace {

enum class UnitRole { vps, sps, pps, dropped, forwarded };

// The unit type is in the low five bits for H.264 and in the six bits above the lowest for HEVC:
// 0x67 & 0x1F is 7, an SPS, and (0x40 >> 1) & 0x3F is 32, a VPS.
UnitRole roleOf(VideoCodec codec, std::uint8_t header) {
  if (codec == VideoCodec::h264420) {
    switch (header & 0x1F) {
      case 6:
        return UnitRole::dropped;
      case 7:
        return UnitRole::sps;
      case 8:
        return UnitRole::pps;
      default:
        return UnitRole::forwarded;
    }
  }
  switch ((header >> 1) & 0x3F) {
    case 32:
      return UnitRole::vps;
    case 33:
      return UnitRole::sps;
    case 34:
      return UnitRole::pps;
    case 39:
    case 40:
      return UnitRole::dropped;
    default:
      return UnitRole::forwarded;
  }
}

}  // namespace

bool StreamParameterSets::store(std::optional<Bytes>& slot, ByteView unit) {
  // A repeated identical set reports no change, so a stream that resends its sets does not force a
  // new decoder each time.
  if (slot && std::equal(slot->begin(), slot->end(), unit.begin(), unit.end())) return false;
  slot.emplace(unit.begin(), unit.end());
  return true;
}

StreamParameterSets::Sorted StreamParameterSets::sort(VideoCodec codec, ByteView accessUnit,
                                                      std::vector<ByteView>& forwarded) {
  forwarded.clear();
  Sorted sorted;
  bool& changed = sorted.changed;
  for (const platform::NalUnitView& unit : platform::splitAnnexB(accessUnit)) {
    sorted.empty = false;
    switch (roleOf(codec, unit.bytes[0])) {
      case UnitRole::vps:
        // store() stands before the || so that it still runs once `changed` is true; the other way
        // round, later sets would not be saved.
        changed = store(vps_, unit.bytes) || changed;
        break;
      case UnitRole::sps:
        changed = store(sps_, unit.bytes) || changed;
        break;
      case UnitRole::pps:
        changed = store(pps_, unit.bytes) || changed;
        break;
      case UnitRole::dropped:
        break;
      case UnitRole::forwarded:
        forwarded.push_back(unit.bytes);
        break;
    }
  }
  return sorted;
}

bool StreamParameterSets::complete(VideoCodec codec) const {
  return sps_ && pps_ && (codec == VideoCodec::h264420 || vps_);
}

// The views point into the stored sets, so they are valid only until the next sort() that replaces
// one, or forget().
std::vector<ByteView> StreamParameterSets::inDecoderOrder(VideoCodec codec) const {
  std::vector<ByteView> sets;
  if (codec != VideoCodec::h264420 && vps_) sets.push_back(*vps_);
  if (sps_) sets.push_back(*sps_);
  if (pps_) sets.push_back(*pps_);
  return sets;
}

void StreamParameterSets::forget() {
  vps_.reset();
  sps_.reset();
  pps_.reset();
}

}  // namespace varnox
