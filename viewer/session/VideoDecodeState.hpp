#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/media/ReassembledVideoFrame.hpp"
#include "core/model/VideoCodec.hpp"
#include "platform/video/VideoDecoderSession.hpp"
#include "viewer/session/DecodedFrame.hpp"
#include "viewer/session/StreamParameterSets.hpp"

namespace varnox {

// What a decoder reports upward. Each may be empty.
struct VideoDecoderCallbacks {
  std::function<void(DecodedFrame)> onDecodedFrame;
  std::function<void()> onRequestIdr;
  // Always with hevc420: HEVC 4:4:4 cannot be decoded here.
  std::function<void(VideoCodec)> onCodecFallback;
};

// The state of one video decoder and the steps it takes for each frame:
// parameter sets kept from the stream, the decoding session rebuilt when
// they change, only key frames let through while one is awaited, and
// failures counted until the session is thrown away or the 4:4:4 stream
// gives up. Used from one thread at a time (the decoder's own).
class VideoDecodeState {
 public:
  explicit VideoDecodeState(int threads);

  void decode(const ReassembledVideoFrame& frame, const VideoDecoderCallbacks& callbacks);
  // Drops the session and the parameter sets and waits for a key frame;
  // keeps the codec.
  void reset();
  // Frames were skipped: the next decodable one is a key frame, which is
  // asked for now.
  void skipToKeyFrame(const VideoDecoderCallbacks& callbacks);

  bool waitingForKeyframe() const { return waitingForKeyframe_; }
  int consecutiveErrors() const { return consecutiveErrors_; }
  bool hasSession() const { return session_ != nullptr; }

 private:
  bool rebuildSession(VideoCodec codec);
  void handleFailure(bool sessionBroken, const VideoDecoderCallbacks& callbacks);
  void dropSession() { session_.reset(); }

  int threads_;
  std::optional<VideoCodec> activeCodec_;
  StreamParameterSets parameterSets_;
  std::unique_ptr<platform::VideoDecoderSession> session_;
  bool waitingForKeyframe_ = true;
  int consecutiveErrors_ = 0;
  // Reused for every frame.
  std::vector<ByteView> forwarded_;
};

}  // namespace varnox
