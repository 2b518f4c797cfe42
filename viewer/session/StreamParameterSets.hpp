#pragma once

#include <optional>
#include <vector>

#include "core/model/VideoCodec.hpp"
#include "platform/base/Bytes.hpp"

namespace varnox {

// The parameter sets of one H.264 or HEVC stream as they last arrived in
// band, and the sorting of each access unit into what the decoder is given.
// A stored set is the whole unit between its start code and the next one.
class StreamParameterSets {
 public:
  struct Sorted {
    // The access unit held no unit at all (no start code, or nothing after one).
    bool empty = true;
    // A stored set was new or differed from the one stored before.
    bool changed = false;
  };

  // Splits the Annex-B `accessUnit` and sorts its units by their type: each
  // parameter set is stored (the last copy of a kind wins), supplemental
  // enhancement information is dropped, and every other unit goes, in
  // order, into `forwarded` (views into `accessUnit`).
  Sorted sort(VideoCodec codec, ByteView accessUnit, std::vector<ByteView>& forwarded);

  // Whether every set the codec needs is there: SPS and PPS, and for HEVC the VPS.
  bool complete(VideoCodec codec) const;
  // The stored sets in the order a decoder reads them (VPS, SPS, PPS).
  std::vector<ByteView> inDecoderOrder(VideoCodec codec) const;
  void forget();

 private:
  static bool store(std::optional<Bytes>& slot, ByteView unit);

  std::optional<Bytes> vps_;
  std::optional<Bytes> sps_;
  std::optional<Bytes> pps_;
};

}  // namespace varnox
