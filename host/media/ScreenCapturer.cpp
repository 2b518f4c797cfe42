/*
 * Runs one screen capture at a time and passes its pictures, sound, pointer reports and errors to
 * the owner's callbacks. start finds the display, builds a Stream, publishes it under stateLock_
 * and only then sets it going; stop takes it out again and halts it outside the lock. Each start
 * and stop raises startGeneration_, and a start compares its own number after each slow step to
 * learn whether it has been superseded. The Stream's callbacks ask isDelivering first, so a
 * replaced stream falls silent even before its threads have ended.
 */
#include "host/media/ScreenCapturer.hpp"

#include <algorithm>

#include "host/media/CursorShapeUpdate.hpp"
#include "host/media/ScreenPictures.hpp"
#include "platform/audio/PulseMonitorRecorder.hpp"
#include "platform/base/Error.hpp"
#include "platform/video/BgrxToYuvConverter.hpp"
#include "platform/x11/MonitorGeometry.hpp"
#include "platform/x11/X11Connection.hpp"
#include "platform/x11/X11ScreenSource.hpp"

namespace varnox {
namespace {

using namespace std::chrono_literals;

constexpr int displayListRetries = 5;
constexpr auto displayListPause = 50ms;

// The lower bound also keeps the divisions by the rate away from zero: a request for 0 gives 15.
int clampedFps(int maxFps) { return std::clamp(maxFps, 15, 120); }

}  // namespace

// One running capture: the screen source with its thread, the converter and
// the pictures it fills, and the sound recording.
class ScreenCapturer::Stream {
 public:
  Stream(ScreenCapturer& owner, std::unique_ptr<platform::X11ScreenSource> source, const CaptureConfiguration& config)
      : owner_(owner),
        source_(std::move(source)),
        pictures_(config.pixelFormat, config.width, config.height, config.queueDepth,
                  converterThreads(config.width, config.height)) {}

  void start(bool audio, const std::string& audioServer) {
    std::lock_guard lock(mutex_);
    // The stream is published before it is started, so a stop from another thread can get here
    // first; nothing may start after it.
    if (stopped_) return;
    source_->start([this](const platform::X11ScreenSource::Image& image) { return deliver(image); },
                   [this](const std::string& why) {
                     // A stream that was stopped or replaced no longer reports, so its end is not
                     // taken for an error of the next capture.
                     if (owner_.isDelivering(this)) owner_.report(why);
                   });
    if (!audio) return;
    std::string whyNot;
    recorder_ = platform::PulseMonitorRecorder::start(
        audioServer,
        [this](std::span<const float> samples, std::chrono::nanoseconds time) { deliverAudio(samples, time); },
        [this](const std::string& why) {
          if (owner_.isDelivering(this)) owner_.reportSoundStopped(why);
        },
        whyNot);
    // The screen goes on without sound: the viewer is told why there is none.
    if (!recorder_) owner_.reportSoundStopped(whyNot);
  }

  void setMinimumInterval(std::chrono::nanoseconds interval) { source_->setMinimumInterval(interval); }

  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    recorder_.reset();
    source_->stop();
  }

 private:
  bool deliver(const platform::X11ScreenSource::Image& image) {
    // True, as for a picture that was delivered: false is kept for the case that no picture is
    // free.
    if (!owner_.isDelivering(this)) return true;
    std::shared_ptr<platform::VideoPicture> picture = pictures_.update(image);
    // All pictures are still with the encoder: this change waits for one.
    if (!picture) return false;
    if (owner_.onVideoFrame) owner_.onVideoFrame(std::move(picture), image.time);
    return true;
  }

  void deliverAudio(std::span<const float> samples, std::chrono::nanoseconds time) {
    if (!owner_.isDelivering(this) || !owner_.onAudioSample) return;
    platform::AudioSampleBuffer buffer;
    // The span counts the floats of all channels together, sampleCount those of one channel.
    buffer.sampleCount = static_cast<int>(samples.size() / platform::PulseMonitorRecorder::channels);
    buffer.channelCount = platform::PulseMonitorRecorder::channels;
    // The samples are copied, so the buffer can outlive the recorder's span. They stay interleaved
    // in a single list, a form OpusAudioEncoder accepts.
    buffer.buffers.emplace_back(samples.begin(), samples.end());
    buffer.presentationTime = time;
    owner_.onAudioSample(std::move(buffer));
  }

  ScreenCapturer& owner_;
  std::mutex mutex_;  // start and stop, one at a time
  bool stopped_ = false;
  std::unique_ptr<platform::X11ScreenSource> source_;
  ScreenPictures pictures_;
  std::unique_ptr<platform::PulseMonitorRecorder> recorder_;
};

// The division rounds down and the clamp lifts 0 to 1: 1280x720 is 921,600 pixels and gives 0, so
// one thread; 3840x2160 is 8,294,400 and gives 4.
unsigned ScreenCapturer::converterThreads(int width, int height) {
  return static_cast<unsigned>(std::clamp(static_cast<long>(width) * height / 2'000'000, 1L, 4L));
}

ScreenCapturer::ScreenCapturer() : ScreenCapturer(Options{}) {}

// The poller's callbacks look up the owner's handlers at each call, so those may be set after
// construction, as long as it is before the first start.
ScreenCapturer::ScreenCapturer(Options options) : options_(std::move(options)), delegateQueue_("capture events") {
  if (CursorPoller* poller = options_.cursorPoller.get()) {
    poller->onCursorPos = [this](bool visible, float x, float y) {
      if (onCursorPos) onCursorPos(visible, x, y);
    };
    poller->onCursorShape = [this](const CursorShapeUpdate& shape) {
      if (onCursorShape) onCursorShape(shape);
    };
    poller->onError = [this](const std::string& why) {
      bool running = false;
      {
        // The lock is let go before report is called, because report takes it again and the mutex
        // is not recursive.
        std::lock_guard lock(stateLock_);
        running = isRunning_;
      }
      if (running) report(why);
    };
  }
}

ScreenCapturer::~ScreenCapturer() {
  stop();
  // An empty task run to its end: reports queued earlier use this object and must finish before
  // its fields go.
  delegateQueue_.sync([] {});
}

bool ScreenCapturer::isCurrent(std::uint64_t generation) const {
  std::lock_guard lock(stateLock_);
  return startGeneration_ == generation;
}

// Compares addresses only and never follows the pointer. Both conditions are read under one lock,
// so a stop cannot fall between them.
bool ScreenCapturer::isDelivering(const Stream* stream) const {
  std::lock_guard lock(stateLock_);
  return isRunning_ && stream_.get() == stream;
}

void ScreenCapturer::report(const std::string& text) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(stateLock_);
    // Taken when the error is seen, not when the queue gets to it, so the same text after a new
    // start counts as a new error.
    generation = startGeneration_;
  }
  delegateQueue_.async([this, text, generation] {
    // The pointer and the picture both notice a server that went away.
    if (generation == lastReportedGeneration_ && text == lastReported_) return;
    lastReported_ = text;
    lastReportedGeneration_ = generation;
    if (onError) onError(text);
  });
}

void ScreenCapturer::reportSoundStopped(const std::string& why) {
  delegateQueue_.async([this, why] {
    if (onSoundStopped) onSoundStopped(why);
  });
}

bool ScreenCapturer::start(std::uint32_t displayID, int width, int height, int maxFps, bool audioEnabled,
                           bool clientCursor) {
  // The earlier capture ends first, and stays ended if this start throws or is superseded.
  stop();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(stateLock_);
    // The number this start goes by. Any other start or stop raises the counter past it, and
    // isCurrent(generation) is false from then on.
    generation = ++startGeneration_;
  }
  // An X client on Wayland sees only the compatibility server's windows:
  // refuse instead of streaming black.
  if (platform::isWaylandSession()) throw DomainError(errorDomain, waylandCode, "Screen capture needs an X11 session");

  std::string whyNot;
  std::unique_ptr<platform::X11Connection> connection = platform::X11Connection::open(options_.xDisplay, whyNot);
  if (!connection) throw DomainError(errorDomain, captureRefusedCode, whyNot);
  std::vector<platform::MonitorInfo> monitors = platform::listMonitors(*connection);
  std::optional<platform::MonitorInfo> main = platform::mainMonitor(monitors);
  // Decided from the first listing, before any waiting: the fallback further down depends on it
  // even if the display has vanished by then.
  bool isMain = main && main->id == displayID;

  // A display made a moment ago may not be listed yet.
  if (!isMain && !platform::findMonitor(monitors, displayID)) {
    // Five rounds of 50 ms, 250 ms at most, each pausing before it lists the monitors again.
    for (int attempt = 0; attempt < displayListRetries; ++attempt) {
      if (!isCurrent(generation)) return false;
      options_.clock->sleepFor(displayListPause);
      std::vector<platform::MonitorInfo> again = platform::listMonitors(*connection);
      // A listing taken while the connection broke is dropped; the check after the loop then
      // reports the lost server rather than a missing display.
      if (connection->alive()) monitors = std::move(again);
      if (platform::findMonitor(monitors, displayID)) break;
    }
  }
  if (!isCurrent(generation)) return false;
  if (!connection->alive()) throw DomainError(errorDomain, captureRefusedCode, "the X server went away");
  std::optional<platform::MonitorInfo> chosen = platform::findMonitor(monitors, displayID);
  // Only the main display falls back to another; any other display that is
  // not there is an error rather than a picture of a display nobody chose.
  if (!chosen && isMain && !monitors.empty()) chosen = monitors.front();
  if (!chosen) throw DomainError(errorDomain, noDisplayCode, noDisplayMessage);

  CaptureConfiguration config;
  // Clearing the lowest bit makes the size even, as 4:2:0 needs with its colour samples shared by
  // 2x2 pixels: 1367 becomes 1366, and 200 is raised to 320.
  config.width = std::max(320, width & ~1);
  config.height = std::max(240, height & ~1);
  config.frameRate = clampedFps(maxFps);
  // The pointer is either drawn into the picture or reported by the poller, not both.
  config.showsCursor = !clientCursor;
  config.capturesAudio = audioEnabled;
  if (audioEnabled) {
    config.sampleRate = platform::PulseMonitorRecorder::sampleRate;
    config.channelCount = platform::PulseMonitorRecorder::channels;
  }

  // The source takes over the connection, so the monitors cannot be listed through it after this.
  std::unique_ptr<platform::X11ScreenSource> source = platform::X11ScreenSource::create(
      std::move(connection), {chosen->bounds, config.minimumFrameInterval(), config.showsCursor, true}, whyNot);
  if (!source) throw DomainError(errorDomain, captureRefusedCode, whyNot);
  auto stream = std::make_shared<Stream>(*this, std::move(source), config);
  {
    std::lock_guard lock(stateLock_);
    // Checked under the same lock that stores the stream, so a superseded start cannot overwrite
    // the stream of a later one. This stream was not started yet and is simply dropped.
    if (startGeneration_ != generation) return false;
    stream_ = stream;
    currentConfig_ = config;
    // Set before the stream starts, or isDelivering would turn its first pictures away.
    isRunning_ = true;
  }
  stream->start(audioEnabled, options_.audioServer);

  {
    // Locks are nested in this order, cursorLock_ and then stateLock_ within isCurrent; taking
    // them the other way round elsewhere could deadlock.
    std::lock_guard cursor(cursorLock_);
    if (isCurrent(generation)) {
      if (clientCursor && options_.cursorPoller) {
        const platform::ScreenRect& area = chosen->bounds;
        // The poller gets the area of the display chosen, which after a fallback is not the one
        // asked for.
        options_.cursorPoller->setCapturedDisplayBounds({static_cast<double>(area.x), static_cast<double>(area.y),
                                                         static_cast<double>(area.width),
                                                         static_cast<double>(area.height)});
        options_.cursorPoller->start();
      }
      return true;
    }
  }
  // Superseded meanwhile: the later start or stop owns the fields; this
  // stream is stopped here in case that stop came before it was stored.
  stream->stop();
  return false;
}

void ScreenCapturer::stop() {
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard lock(stateLock_);
    ++startGeneration_;
    isRunning_ = false;
    currentConfig_.reset();
    // Moved out so that it can be stopped without the lock: a capture thread may be waiting for
    // stateLock_ in isDelivering while the stop waits for that thread.
    stream = std::move(stream_);
    stream_.reset();
  }
  {
    // After the generation moved on, so that a start between the two cannot
    // leave a poller running.
    std::lock_guard cursor(cursorLock_);
    if (options_.cursorPoller) options_.cursorPoller->stop();
  }
  if (stream) stream->stop();
}

void ScreenCapturer::updateFrameRate(int maxFps) {
  int fps = clampedFps(maxFps);
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard lock(stateLock_);
    // Without a running capture the new rate is not remembered; the next start brings its own.
    if (!isRunning_ || !stream_ || !currentConfig_) return;
    currentConfig_->frameRate = fps;
    // The shared pointer keeps the stream alive for the call below, even if a stop takes it out of
    // stream_ meanwhile.
    stream = stream_;
  }
  // The shortest time between two pictures: 60 per second gives 16,666,666 ns.
  stream->setMinimumInterval(std::chrono::nanoseconds(1'000'000'000 / fps));
}

std::optional<CaptureConfiguration> ScreenCapturer::currentConfiguration() const {
  std::lock_guard lock(stateLock_);
  return currentConfig_;
}

}  // namespace varnox
