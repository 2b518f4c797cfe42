#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "core/media/ReassembledVideoFrame.hpp"
#include "viewer/session/VideoDecodeState.hpp"

namespace varnox {

// The viewer's video decoder: frames handed in from any thread are decoded
// one at a time, in order, on a thread of its own, which also runs every
// callback. At most `queueLimit` frames wait; a frame that would exceed it
// throws the waiting ones away, except the newest waiting key frame, and the
// decoder skips to the next key frame (a key frame that arrives then is kept
// and decoded next), so a decoder that falls behind catches up instead of
// lagging ever more.
class VideoDecoder {
 public:
  struct Options {
    int threads = 4;
    std::size_t queueLimit = 3;
  };

  VideoDecoder();
  explicit VideoDecoder(Options options);
  // Stops and joins the decode thread; frames still waiting are dropped.
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // Installed once, before the first frame.
  void setCallbacks(VideoDecoderCallbacks callbacks);

  void decode(ReassembledVideoFrame frame);
  // Drops the session and the stream's parameter sets, after the frames
  // handed in before.
  void reset();

  // Waits until everything handed in so far has been done (for tests and
  // orderly shutdown); never from a callback.
  void drain();

 private:
  struct Reset {};
  struct SkipToKeyFrame {};
  using Job = std::variant<ReassembledVideoFrame, Reset, SkipToKeyFrame>;

  void run();

  Options options_;
  VideoDecodeState state_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Shared with the decode thread, which takes it once per job without copying the callbacks.
  std::shared_ptr<const VideoDecoderCallbacks> callbacks_ = std::make_shared<VideoDecoderCallbacks>();
  std::deque<Job> jobs_;
  std::size_t waitingFrames_ = 0;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace varnox
