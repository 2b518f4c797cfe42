#pragma once

#include <pulse/context.h>
#include <pulse/stream.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include <pulse/thread-mainloop.h>

#include "platform/base/UniqueHandle.hpp"

namespace varnox::platform {

// Plays 48 kHz interleaved stereo floats on the sound server's default
// sink, as they are written: no buffering of its own beyond what has been
// written and not yet played, which it reports so that the writer can keep
// that short.
class PulsePlayback {
 public:
  static constexpr int sampleRate = 48000;
  static constexpr int channels = 2;

  // On the sound server's thread, once, when playing broke off (the server
  // went away or ended the stream).
  using OnFailed = std::function<void(const std::string&)>;

  // Connects to `server` (empty: the user's own, as libpulse finds it) and
  // opens the stream, waiting at most `timeout`. Nothing on failure, with
  // the reason in whyNot.
  static std::unique_ptr<PulsePlayback> start(const std::string& server, OnFailed onFailed, std::string& whyNot,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(2));
  // Stops playing at once. Not from the callback.
  ~PulsePlayback();
  PulsePlayback(const PulsePlayback&) = delete;
  PulsePlayback& operator=(const PulsePlayback&) = delete;

  // Queues whole frames for playing; false when the stream is gone.
  bool write(std::span<const float> interleaved);
  // Frames written and not yet taken by the server to play.
  std::int64_t pendingFrames() const;
  // 0 is silence, 1 full volume.
  void setVolume(double gain);

 private:
  explicit PulsePlayback(OnFailed onFailed) : onFailed_(std::move(onFailed)) {}
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  void fail(const std::string& why);
  void close();

  static void contextChanged(pa_context* context, void* self);
  static void streamChanged(pa_stream* stream, void* self);

  OnFailed onFailed_;
  UniqueHandle<pa_threaded_mainloop, &pa_threaded_mainloop_free> loop_;
  UniqueHandle<pa_context, &pa_context_unref> context_;
  UniqueHandle<pa_stream, &pa_stream_unref> stream_;
  std::uint32_t bufferBytes_ = 0;
  bool playing_ = false;
  bool failed_ = false;
};

}  // namespace varnox::platform
