#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace varnox::platform {

// Records what the sound server plays: the monitor of its default sink, as
// 48 kHz interleaved stereo floats. A sink monitor hears every client,
// this program's own playback included.
class PulseMonitorRecorder {
 public:
  static constexpr int sampleRate = 48000;
  static constexpr int channels = 2;

  // On the sound server's thread: interleaved samples, valid during the
  // call, and the monotonic time of the first one.
  using OnSamples = std::function<void(std::span<const float>, std::chrono::nanoseconds)>;
  // On the sound server's thread, once, when recording broke off.
  using OnFailed = std::function<void(const std::string&)>;

  // Connects to `server` (empty: the user's own, as libpulse finds it) and
  // starts recording; waits until samples flow or recording failed, for at
  // most `timeout`. Nothing on failure, with the reason in whyNot.
  static std::unique_ptr<PulseMonitorRecorder> start(const std::string& server, OnSamples onSamples, OnFailed onFailed,
                                                     std::string& whyNot,
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Stops recording. Not from the callbacks.
  ~PulseMonitorRecorder();
  PulseMonitorRecorder(const PulseMonitorRecorder&) = delete;
  PulseMonitorRecorder& operator=(const PulseMonitorRecorder&) = delete;

 private:
  PulseMonitorRecorder(OnSamples onSamples, OnFailed onFailed);
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  void fail(const std::string& why);
  std::chrono::nanoseconds stampFor(std::size_t frames);

  static void contextChanged(pa_context* context, void* self);
  static void streamChanged(pa_stream* stream, void* self);
  static void readable(pa_stream* stream, std::size_t bytes, void* self);

  OnSamples onSamples_;
  OnFailed onFailed_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::optional<std::chrono::nanoseconds> anchor_;
  std::int64_t framesSinceAnchor_ = 0;
  bool recording_ = false;
  bool failed_ = false;
};

}  // namespace varnox::platform
