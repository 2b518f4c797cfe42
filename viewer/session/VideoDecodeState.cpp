/*
 * Takes each reassembled frame through parameter-set sorting, session opening, the key-frame gate
 * and decoding, and reports a picture, a key-frame request or a codec fallback. The wait for a key
 * frame and the error count carry over between frames and are cleared by a decoded picture.
 * Failures set the wait again and may drop the session, which a later frame reopens from the kept
 * sets.
 */
#include "viewer/session/VideoDecodeState.hpp"

#include <limits>
#include <string>

namespace varnox {
namespace {

platform::DecoderCodec decoderCodecOf(VideoCodec codec) {
  // Both HEVC variants share one decoder kind; the chroma format makes no difference here.
  return codec == VideoCodec::h264420 ? platform::DecoderCodec::h264 : platform::DecoderCodec::hevc;
}

}  // namespace

VideoDecodeState::VideoDecodeState(int threads) : threads_(threads) {}

void VideoDecodeState::reset() {
  dropSession();
  parameterSets_.forget();
  waitingForKeyframe_ = true;
  consecutiveErrors_ = 0;
}

void VideoDecodeState::skipToKeyFrame(const VideoDecoderCallbacks& callbacks) {
  // The session and the parameter sets stay, so the awaited key frame can be decoded without
  // reopening.
  waitingForKeyframe_ = true;
  if (callbacks.onRequestIdr) callbacks.onRequestIdr();
}

void VideoDecodeState::decode(const ReassembledVideoFrame& frame, const VideoDecoderCallbacks& callbacks) {
  // An empty optional differs from every codec, so the first frame also resets. Sets kept from one
  // codec must not reach a decoder for another.
  if (activeCodec_ != frame.codec) {
    reset();
    activeCodec_ = frame.codec;
  }
  // Sorting comes before the key-frame gate, so sets carried by a frame that is then refused are
  // still kept. The views in forwarded_ point into this frame's data and must not be used after
  // this call.
  StreamParameterSets::Sorted sorted = parameterSets_.sort(frame.codec, frame.data, forwarded_);
  if (sorted.empty) return;

  if (sorted.changed || !session_) {
    if (!parameterSets_.complete(frame.codec)) {
      if (waitingForKeyframe_ && callbacks.onRequestIdr) callbacks.onRequestIdr();
      return;
    }
    if (!rebuildSession(frame.codec)) {
      if (frame.codec == VideoCodec::hevc444 && callbacks.onCodecFallback)
        callbacks.onCodecFallback(VideoCodec::hevc420);
      return;
    }
  }

  if (waitingForKeyframe_ && !frame.isKeyframe) {
    if (callbacks.onRequestIdr) callbacks.onRequestIdr();
    return;
  }
  // An access unit holding only parameter sets ends here, having opened the session for the frames
  // that follow.
  if (forwarded_.empty() || !session_) return;

  // Times beyond what a signed count of microseconds holds stay at its end.
  auto pts = static_cast<std::int64_t>(std::min<std::uint64_t>(frame.ptsUs, std::numeric_limits<std::int64_t>::max()));
  platform::VideoDecoderSession::Result result = session_->decode(forwarded_, pts);
  switch (result.outcome) {
    case platform::VideoDecoderSession::Outcome::picture:
      waitingForKeyframe_ = false;
      consecutiveErrors_ = 0;
      if (callbacks.onDecodedFrame)
        callbacks.onDecodedFrame(
            DecodedFrame{std::move(result.picture), frame.fullRangeBT709, frame.width, frame.height, frame.ptsUs});
      return;
    case platform::VideoDecoderSession::Outcome::broken:
      handleFailure(true, callbacks);
      return;
    // These outcomes leave the session usable, so a first failure keeps it and only asks for a key
    // frame.
    case platform::VideoDecoderSession::Outcome::noPicture:
    case platform::VideoDecoderSession::Outcome::invalidData:
    case platform::VideoDecoderSession::Outcome::unsupportedPicture:
      handleFailure(false, callbacks);
      return;
  }
}

bool VideoDecodeState::rebuildSession(VideoCodec codec) {
  dropSession();
  std::string whyNot;
  session_ = platform::VideoDecoderSession::open(decoderCodecOf(codec), parameterSets_.inDecoderOrder(codec), threads_,
                                                 whyNot);
  return session_ != nullptr;
}

// With an intact session, the first failure in a row keeps it and the second drops it, both asking
// for a key frame. On a third, a 4:4:4 stream reports the fallback instead of asking again. A
// picture in between sets the count back to 0.
void VideoDecodeState::handleFailure(bool sessionBroken, const VideoDecoderCallbacks& callbacks) {
  consecutiveErrors_ += 1;
  waitingForKeyframe_ = true;
  // The parameter sets stay, so the next frame opens a fresh session from them.
  if (sessionBroken || consecutiveErrors_ >= 2) dropSession();
  if (activeCodec_ == VideoCodec::hevc444 && consecutiveErrors_ >= 3) {
    if (callbacks.onCodecFallback) callbacks.onCodecFallback(VideoCodec::hevc420);
  } else if (callbacks.onRequestIdr) {
    callbacks.onRequestIdr();
  }
}

}  // namespace varnox
