#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/base/Bytes.hpp"
#include "platform/video/DecodedPicture.hpp"
#include "platform/video/FfmpegHandles.hpp"

namespace varnox::platform {

enum class DecoderCodec { h264, hevc };

// One open libavcodec decoder for a low-latency stream: every access unit in
// gives its picture out at once (no reordering, no frame threads; slices are
// spread over the threads). Its parameter sets are given when it is opened
// and never travel with the pictures. Used from one thread at a time.
class VideoDecoderSession {
 public:
  enum class Outcome {
    picture,
    // The decoder kept the unit and gave no picture for it.
    noPicture,
    // The unit is damaged or refers to pictures the decoder does not have.
    invalidData,
    // A picture came out in a format that cannot be shown (not 8-bit 4:2:0 or 4:4:4).
    unsupportedPicture,
    // The decoder cannot go on: it has to be opened again.
    broken,
  };
  struct Result {
    Outcome outcome = Outcome::noPicture;
    std::shared_ptr<const DecodedPicture> picture;
    int error = 0;  // the libavcodec error, for the failures
  };

  // A decoder that has read `parameterSets` (units without start codes:
  // SPS and PPS, or VPS, SPS and PPS); nothing when it cannot be made or the
  // sets do not parse, with the reason in whyNot.
  static std::unique_ptr<VideoDecoderSession> open(DecoderCodec codec, std::span<const ByteView> parameterSets,
                                                   int threads, std::string& whyNot);
  ~VideoDecoderSession();
  VideoDecoderSession(const VideoDecoderSession&) = delete;
  VideoDecoderSession& operator=(const VideoDecoderSession&) = delete;

  DecoderCodec codec() const { return codec_; }

  // Decodes one access unit made of `units` (without start codes), stamped
  // with `pts`.
  Result decode(std::span<const ByteView> units, std::int64_t pts);

 private:
  explicit VideoDecoderSession(DecoderCodec codec) : codec_(codec) {}

  DecoderCodec codec_;
  CodecContextHandle context_;
  PacketHandle packet_;
  FrameHandle frame_;
  // The Annex-B bytes of the unit being decoded, reused while no one else
  // holds them.
  BufferHandle input_;
};

}  // namespace varnox::platform
