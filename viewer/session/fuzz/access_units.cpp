// Access units of a stream, as the viewer's decoder receives them.
//
// Byte 0 picks the codec; then each frame is a flags byte (bit 0: key
// frame), a 16-bit big-endian length and that many bytes of Annex-B data.
// Every frame is sorted into stored parameter sets and forwarded units,
// which must be units of the frame itself and never a parameter set or
// supplemental information, and then decoded by the real decoder: whatever
// the bytes, the decoder reports only pictures of the announced size and,
// for 4:4:4 alone, the fallback to 4:2:0.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "viewer/session/StreamParameterSets.hpp"
#include "viewer/session/VideoDecodeState.hpp"

namespace {

using namespace varnox;

void require(bool condition) {
  if (!condition) std::abort();
}

bool isSetOrSei(VideoCodec codec, std::uint8_t header) {
  if (codec == VideoCodec::h264420) {
    int type = header & 0x1F;
    return type == 6 || type == 7 || type == 8;
  }
  int type = (header >> 1) & 0x3F;
  return (type >= 32 && type <= 34) || type == 39 || type == 40;
}

void checkSorting(VideoCodec codec, ByteView data) {
  StreamParameterSets sets;
  std::vector<ByteView> forwarded;
  StreamParameterSets::Sorted sorted = sets.sort(codec, data, forwarded);
  for (ByteView unit : forwarded) {
    require(!unit.empty());
    require(unit.data() >= data.data() && unit.data() + unit.size() <= data.data() + data.size());
    require(!isSetOrSei(codec, unit[0]));
  }
  require(!sorted.empty || forwarded.empty());
  if (sets.complete(codec)) require(sets.inDecoderOrder(codec).size() == (codec == VideoCodec::h264420 ? 2u : 3u));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr VideoCodec codecs[] = {VideoCodec::hevc444, VideoCodec::hevc420, VideoCodec::h264420};
  if (size < 1) return 0;
  VideoCodec codec = codecs[data[0] % 3];
  std::size_t at = 1;

  VideoDecodeState state(1);
  int width = 0;
  int height = 0;
  VideoDecoderCallbacks callbacks{[&](DecodedFrame frame) {
                                    require(frame.picture != nullptr);
                                    require(frame.width == width && frame.height == height);
                                    require(frame.picture->width() > 0 && frame.picture->height() > 0);
                                    for (int plane = 0; plane < 3; ++plane) require(frame.picture->plane(plane));
                                  },
                                  nullptr,
                                  [&](VideoCodec fallback) {
                                    require(codec == VideoCodec::hevc444);
                                    require(fallback == VideoCodec::hevc420);
                                  }};
  for (int frames = 0; frames < 8 && at + 3 <= size; ++frames) {
    bool key = (data[at] & 1) != 0;
    std::size_t length = static_cast<std::size_t>(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    length = std::min(length, size - at);
    Bytes bytes(data + at, data + at + length);
    at += length;
    checkSorting(codec, bytes);
    width = 64 + frames;
    height = 48 + frames;
    VideoFrameHeader header;
    header.codec = codec;
    header.isKeyframe = key;
    header.width = static_cast<std::uint16_t>(width);
    header.height = static_cast<std::uint16_t>(height);
    header.ptsUs = static_cast<std::uint64_t>(frames) << 60;
    state.decode(ReassembledVideoFrame(header, std::move(bytes)), callbacks);
  }
  return 0;
}
