/*
 * Turns the test encoder's output into the reassembled frames that the decoder classes take, and
 * edits such frames for the failure cases. The editing helpers split a frame's Annex-B bytes into
 * units, tell parameter sets from the rest, and write the chosen units back behind fresh start
 * codes. They return bytes only, so the caller puts them into a frame and sets its key-frame flag.
 */
#pragma once

// Encoded test streams as the viewer's decoder receives them.

#include <cstdint>
#include <vector>

#include "core/media/ReassembledVideoFrame.hpp"
#include "platform/video/AnnexB.hpp"
#include "tests/platform/video/TestStreamEncoder.hpp"

namespace varnox::test {

inline VideoCodec videoCodecOf(TestCodec codec) {
  switch (codec) {
    case TestCodec::h264:
      return VideoCodec::h264420;
    case TestCodec::hevc420:
      return VideoCodec::hevc420;
    case TestCodec::hevc444:
      return VideoCodec::hevc444;
  }
  return VideoCodec::h264420;
}

// The size is narrowed to 16 bits, so it must not exceed 65535.
inline ReassembledVideoFrame reassembled(VideoCodec codec, Bytes data, bool keyFrame, std::uint64_t pts = 0,
                                         int width = 320, int height = 240) {
  VideoFrameHeader header;
  header.codec = codec;
  header.isKeyframe = keyFrame;
  header.width = static_cast<std::uint16_t>(width);
  header.height = static_cast<std::uint16_t>(height);
  header.ptsUs = pts;
  return ReassembledVideoFrame(header, std::move(data));
}

// Frame i gets the time 1000 * i, so a picture with ptsUs 6000 came from frame 6. The headers say
// 320x240 whatever size the stream was encoded at.
inline std::vector<ReassembledVideoFrame> reassembledStream(const TestStream& stream, VideoCodec codec) {
  std::vector<ReassembledVideoFrame> frames;
  for (std::size_t i = 0; i < stream.frames.size(); ++i)
    frames.push_back(reassembled(codec, stream.frames[i].annexB, stream.frames[i].keyFrame, 1000 * i));
  return frames;
}

// Reads the first byte unchecked, so the unit must not be empty. H.264 keeps the type in the low
// five bits: 0x67 gives 7. HEVC keeps it in the six bits above the lowest: 0x42 gives 33.
inline bool isParameterSetUnit(VideoCodec codec, ByteView unit) {
  if (codec == VideoCodec::h264420) return (unit[0] & 0x1F) == 7 || (unit[0] & 0x1F) == 8;
  int type = (unit[0] >> 1) & 0x3F;
  return type >= 32 && type <= 34;
}

// The frame's bytes with or without its parameter sets, in Annex-B form.
inline Bytes unitsOf(VideoCodec codec, ByteView annexB, bool parameterSets, bool others) {
  Bytes out;
  for (const platform::NalUnitView& unit : platform::splitAnnexB(annexB)) {
    bool set = isParameterSetUnit(codec, unit.bytes);
    if ((set && !parameterSets) || (!set && !others)) continue;
    out.insert(out.end(), {0, 0, 0, 1});
    append(out, unit.bytes);
  }
  return out;
}

// The frame's units with every slice cut after two bytes: a frame no
// decoder makes a picture of.
inline Bytes brokenSlices(VideoCodec codec, ByteView annexB) {
  Bytes out;
  for (const platform::NalUnitView& unit : platform::splitAnnexB(annexB)) {
    out.insert(out.end(), {0, 0, 0, 1});
    // The sets stay whole so that a decoder can still be opened and the failure comes from the
    // slices. The minimum keeps a one-byte unit from being cut beyond its end.
    ByteView kept = isParameterSetUnit(codec, unit.bytes)
                        ? unit.bytes
                        : unit.bytes.first(std::min<std::size_t>(2, unit.bytes.size()));
    append(out, kept);
  }
  return out;
}

}  // namespace varnox::test
