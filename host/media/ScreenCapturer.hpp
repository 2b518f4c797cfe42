#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/media/CursorPoller.hpp"
#include "platform/audio/AudioSampleBuffer.hpp"
#include "platform/base/MonotonicClock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/video/VideoPicture.hpp"

namespace varnox {

struct CursorShapeUpdate;

// How a capture was set up.
struct CaptureConfiguration {
  int width = 0;      // pictures, even, at least 320
  int height = 0;     // even, at least 240
  int frameRate = 0;  // the minimum interval between pictures is 1/frameRate s (15 to 120)
  platform::PictureFormat pixelFormat = platform::PictureFormat::i420;
  bool showsCursor = true;
  int queueDepth = 3;  // pictures out at once, towards the encoder
  bool capturesAudio = false;
  int sampleRate = 0;
  int channelCount = 0;

  std::chrono::nanoseconds minimumFrameInterval() const { return std::chrono::nanoseconds(1'000'000'000 / frameRate); }
  bool operator==(const CaptureConfiguration&) const = default;
};

// Captures one display of this machine's X screen, and optionally the
// system audio, for one host session. Pictures come only when the screen
// changed, in BT.709 limited-range 4:2:0 at the requested size (a display of
// another size is cut or padded with black: the X server does not scale),
// with the pointer drawn in unless the viewer draws its own; then the cursor
// poller reports it. A later start or stop supersedes an earlier start.
class ScreenCapturer {
 public:
  static constexpr const char* errorDomain = "VarnoxMacHost";
  static constexpr int noDisplayCode = 1;
  static constexpr const char* noDisplayMessage = "No capturable Linux display found";
  static constexpr int waylandCode = 2;
  static constexpr int captureRefusedCode = 3;

  struct Options {
    std::string xDisplay;     // empty: $DISPLAY
    std::string audioServer;  // empty: the user's sound server
    // Reports the pointer to viewers that draw it (a CursorSampler, made
    // by the capturer's owner); none makes no reports. The capturer owns it
    // and sets its callbacks.
    std::unique_ptr<CursorPoller> cursorPoller;
    // Sleeps through the pauses while a display is awaited.
    platform::MonotonicClock* clock = &platform::MonotonicClock::system();
  };

  ScreenCapturer();
  explicit ScreenCapturer(Options options);
  // Stops capture and waits for it.
  ~ScreenCapturer();
  ScreenCapturer(const ScreenCapturer&) = delete;
  ScreenCapturer& operator=(const ScreenCapturer&) = delete;

  // Set these before the first start. Pictures arrive on the video-capture
  // thread, audio on the sound server's thread, cursor reports on the
  // poller's, errors on a queue of their own; none may call start or stop
  // from within. An error is reported once per start, however many parts
  // of the capture see it.
  std::function<void(std::shared_ptr<const platform::VideoPicture>, std::chrono::nanoseconds pts)> onVideoFrame;
  std::function<void(platform::AudioSampleBuffer)> onAudioSample;
  std::function<void(const CursorShapeUpdate&)> onCursorShape;
  std::function<void(bool visible, float x, float y)> onCursorPos;
  std::function<void(const std::string&)> onError;
  // The system sound stopped, or could not start, for this reason; the
  // picture goes on. On the errors' queue, once per start at most.
  std::function<void(const std::string&)> onSoundStopped;

  // Captures the display (a RandR monitor's identifier) and blocks until it
  // runs, for up to a quarter of a second more while a display that was
  // just made appears. Returns false when a later start or stop superseded
  // this one (nothing of it runs then). Throws DomainError when the display
  // cannot be captured.
  bool start(std::uint32_t displayID, int width, int height, int maxFps, bool audioEnabled, bool clientCursor);
  // Stops the poller and the capture; no picture is delivered once it returns.
  void stop();
  // Changes the frame-rate cap of the running capture at once.
  void updateFrameRate(int maxFps);
  std::optional<CaptureConfiguration> currentConfiguration() const;

  // Threads that convert each picture: one per two million pixels, up to
  // four (1080p takes one, 4K four), so conversion stays well inside a
  // frame at 120 fps without taking cores from the encoder for nothing.
  static unsigned converterThreads(int width, int height);

 private:
  class Stream;

  bool isCurrent(std::uint64_t generation) const;
  // Whether samples of this stream are still wanted.
  bool isDelivering(const Stream* stream) const;
  void report(const std::string& text);
  void reportSoundStopped(const std::string& why);

  Options options_;
  platform::DispatchQueue delegateQueue_;

  mutable std::mutex stateLock_;  // guards the four below
  std::shared_ptr<Stream> stream_;
  std::optional<CaptureConfiguration> currentConfig_;
  std::uint64_t startGeneration_ = 0;
  bool isRunning_ = false;

  // Held while the cursor poller is started or stopped, so that a stop never
  // misses a poller that a start is starting.
  std::mutex cursorLock_;

  // The delegate queue's: the last error reported, and for which start.
  std::string lastReported_;
  std::uint64_t lastReportedGeneration_ = 0;
};

}  // namespace varnox
