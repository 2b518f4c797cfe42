/*
 * Builds the media objects of a host session and fits the machine's capturer, encoders, input
 * injector and display manager to the interfaces the session uses. Requests go down through thin
 * adapters, with starts, stops and frame rate changes passing through a control queue. Pictures
 * and sound go from the capturer straight into the encoders, and the results come back through an
 * EventRelay that holds the session's event target weakly. The capture and encoder adapters share
 * one CapturePipeline, which ends when the last of them goes.
 */
#include "host/server/SystemHostMediaFactory.hpp"

#include <atomic>
#include <cstdio>
#include <exception>

#include "host/media/CursorSampler.hpp"
#include "host/media/InputInjector.hpp"
#include "host/media/OpusAudioEncoder.hpp"
#include "host/media/ScreenCapturer.hpp"
#include "host/media/VideoEncoder.hpp"
#include "host/media/VirtualDisplayManager.hpp"
#include "host/media/X11HostClipboard.hpp"
#include "platform/dispatch/DispatchPool.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/system/LargeBlocks.hpp"

namespace varnox {
namespace {

void note(const std::string& text) { std::fprintf(stderr, "varnox: %s\n", text.c_str()); }

// Where the media objects' reports become the session's events: a queue of
// its own, so that no capture, encoder or clipboard thread ever holds the
// session, and with it these very objects, which it would then have to end
// from one of their own threads.
class EventRelay {
 public:
  explicit EventRelay(std::weak_ptr<HostMediaEvents> events)
      : events_(std::move(events)), queue_("host media events") {}

  // Queues the work with the weak pointer and locks it only when the work runs, so an event that
  // outlives its target is dropped. Work must own whatever it uses, since it runs after the caller
  // has returned.
  template <typename F>
  void deliver(F work) const {
    queue_.async([events = events_, work = std::move(work)] {
      if (std::shared_ptr<HostMediaEvents> target = events.lock()) work(*target);
    });
  }
  // Unlike deliver(), this runs the work even when the event target is gone, so a completion is
  // not lost with it.
  void run(std::function<void()> work) const { queue_.async(std::move(work)); }

 private:
  std::weak_ptr<HostMediaEvents> events_;
  platform::DispatchQueue queue_;
};

// The capturer and the encoders it feeds, and the thread that starts and
// stops the capture, since a start waits for its display.
class CapturePipeline {
 public:
  // The callbacks that report to the session capture the relay and not the pipeline. Only the two
  // that feed the encoders capture this, which is why the capturer has to stop before the encoders
  // are destroyed.
  CapturePipeline(const SystemHostMediaFactory::Options& options, std::shared_ptr<EventRelay> relay,
                  std::unique_ptr<CursorPoller> poller)
      : relay_(std::move(relay)),
        encoder_(*options.clock),
        capturer_(ScreenCapturer::Options{options.xDisplay, options.audioServer, std::move(poller), options.clock}) {
    encoder_.onEncodedFrame = [relay = relay_](EncodedFrame&& encoded) {
      // Held by a shared pointer, so that copying the queued work does not copy the encoded bytes.
      auto frame = std::make_shared<const EncodedFrame>(std::move(encoded));
      relay->deliver([frame](HostMediaEvents& events) { events.encodedFrame(frame); });
    };
    encoder_.onEncoderFallback = [](const std::string& text) { note(text); };
    opus_.onOpusPacket = [relay = relay_](ByteView packet, std::uint64_t ptsUs) {
      // The packet is only a view, so its bytes are copied before the call returns.
      relay->deliver([packet = Bytes(packet.begin(), packet.end()), ptsUs](HostMediaEvents& events) {
        events.opusPacket(packet, ptsUs);
      });
    };
    // Pictures and sound skip the relay: the encoders are called directly on whichever thread the
    // capturer reports from.
    capturer_.onVideoFrame = [this](std::shared_ptr<const platform::VideoPicture> picture,
                                    std::chrono::nanoseconds pts) { encoder_.encode(std::move(picture), pts); };
    capturer_.onAudioSample = [this](platform::AudioSampleBuffer buffer) { opus_.append(std::move(buffer)); };
    capturer_.onCursorShape = [relay = relay_](const CursorShapeUpdate& shape) {
      relay->deliver([shape](HostMediaEvents& events) { events.cursorShape(shape); });
    };
    capturer_.onCursorPos = [relay = relay_](bool visible, float x, float y) {
      relay->deliver([visible, x, y](HostMediaEvents& events) { events.cursorPosition(visible, x, y); });
    };
    capturer_.onError = [relay = relay_](const std::string& text) {
      relay->deliver([text](HostMediaEvents& events) { events.captureStopped(text); });
    };
    capturer_.onSoundStopped = [relay = relay_](const std::string& why) {
      relay->deliver([why](HostMediaEvents& events) { events.soundStopped(why); });
    };
  }

  // A start still waiting for its display gives up at once; the capture
  // stops before the encoders go.
  ~CapturePipeline() {
    // Set before the stop, so that starts and frame rate changes still queued skip the capturer
    // when their turn comes. The stop is called from this thread and not queued, since the control
    // thread may be the one that is waiting inside a start.
    closing_ = true;
    capturer_.stop();
    // The queue runs on the pool, so it goes first. Both go here and not with the other members,
    // because queued work uses this and needs the capturer and the flag to be still there.
    control_.reset();
    controlThread_.reset();
  }

  CapturePipeline(const CapturePipeline&) = delete;
  CapturePipeline& operator=(const CapturePipeline&) = delete;

  // Returns at once; the outcome comes through done, which gets the exception's text when the
  // capturer throws and nothing otherwise, also when closing made the start be skipped.
  void start(const CaptureRequest& request, std::function<void(std::optional<std::string>)> done) {
    control_->async([this, request, done = std::move(done)] {
      std::optional<std::string> error;
      if (!closing_) {
        try {
          capturer_.start(request.displayId, request.width, request.height, request.maxFps, request.audio,
                          request.clientCursor);
        } catch (const std::exception& failure) {
          error = failure.what();
        }
      }
      // Run on the relay's queue and not here: if done let go of the last hold on the pipeline,
      // the destructor would be ending the control thread from that same thread.
      relay_->run([done, error] { done(error); });
    });
  }

  // Takes its turn behind earlier starts, so a stop asked for right after a start takes effect
  // once that start has finished or failed.
  void stop(std::function<void()> done) {
    control_->async([this, done = std::move(done)] {
      capturer_.stop();
      relay_->run(done);
    });
  }

  // In order with the starts, so that a start still waiting cannot undo it.
  void updateFrameRate(int maxFps) {
    control_->async([this, maxFps] {
      if (!closing_) capturer_.updateFrameRate(maxFps);
    });
  }

  VideoEncoder& encoder() { return encoder_; }

 private:
  std::shared_ptr<EventRelay> relay_;
  // The encoders are declared before the capturer that calls into them, so they are built before
  // it and destroyed after it.
  VideoEncoder encoder_;
  OpusAudioEncoder opus_;
  ScreenCapturer capturer_;
  // Atomic because the destroying thread sets it while the control thread reads it.
  std::atomic<bool> closing_{false};
  // A pool of one thread for this pipeline alone, so a start that waits for its display holds up
  // no other queue. It is declared before control_, which is built on it.
  std::unique_ptr<platform::DispatchPool> controlThread_ = std::make_unique<platform::DispatchPool>(1);
  std::unique_ptr<platform::DispatchQueue> control_ =
      std::make_unique<platform::DispatchQueue>("capture control", *controlThread_);
};

class PipelineCapture final : public HostScreenCapture {
 public:
  explicit PipelineCapture(std::shared_ptr<CapturePipeline> pipeline) : pipeline_(std::move(pipeline)) {}
  void start(const CaptureRequest& request, std::function<void(std::optional<std::string>)> done) override {
    pipeline_->start(request, std::move(done));
  }
  void stop(std::function<void()> done) override { pipeline_->stop(std::move(done)); }
  void updateFrameRate(int maxFps) override { pipeline_->updateFrameRate(maxFps); }

 private:
  std::shared_ptr<CapturePipeline> pipeline_;
};

// These calls reach the encoder directly on the caller's thread, so they are not ordered with the
// starts and stops waiting in the control queue.
class PipelineEncoder final : public HostVideoEncoder {
 public:
  explicit PipelineEncoder(std::shared_ptr<CapturePipeline> pipeline) : pipeline_(std::move(pipeline)) {}
  void configure(VideoCodec codec, int bitrateKbps, int maxFps) override {
    pipeline_->encoder().configure(codec, bitrateKbps, maxFps);
  }
  void requestIdr() override { pipeline_->encoder().requestIdr(); }
  void invalidate() override { pipeline_->encoder().invalidate(); }

 private:
  std::shared_ptr<CapturePipeline> pipeline_;
};

class InjectorInput final : public HostInputInjector {
 public:
  InjectorInput(std::shared_ptr<InputInjector> injector, std::shared_ptr<HostClipboard> pasteboard,
                platform::MainExecutor& main, std::shared_ptr<EventRelay> relay)
      : injector_(std::move(injector)), pasteboard_(std::move(pasteboard)), main_(main) {
    // The injector reads and calls its clipboard callback on the main thread.
    main_.post([weak = std::weak_ptr<InputInjector>(injector_), relay = std::move(relay)] {
      if (std::shared_ptr<InputInjector> live = weak.lock())
        live->onLocalClipboardChanged = [relay](const std::string& text) {
          relay->deliver([text](HostMediaEvents& events) { events.localClipboardChanged(text); });
        };
    });
  }

  void pointerRel(float dx, float dy) override { injector_->pointerRel(dx, dy); }
  void pointerRawRel(float dx, float dy) override { injector_->pointerRawRel(dx, dy); }
  void pointerAbs(float nx, float ny) override { injector_->pointerAbs(nx, ny); }
  void pointerButton(MouseButton button, bool pressed) override { injector_->pointerButton(button, pressed); }
  void scrollHiRes(float dx, float dy) override { injector_->scrollHiRes(dx, dy); }
  void keyCode(std::uint16_t evdevCode, bool pressed) override { injector_->keyCode(evdevCode, pressed); }
  void keyChord(const std::vector<std::uint16_t>& evdevCodes) override { injector_->keyChord(evdevCodes); }
  void typeUnicodeText(const std::string& text) override { injector_->typeUnicodeText(text); }
  void mediaKey(MediaAction action) override { injector_->mediaKey(action); }
  void gesture(GnomeGesture gesture) override { injector_->gesture(gesture); }
  void releaseAll() override { injector_->releaseAll(); }
  void setClipboardText(const std::string& text) override { injector_->setClipboardText(text); }
  // The pasteboard is the main thread's, as the injector's own clipboard work is.
  void setClipboardImage(const Bytes& png) override {
    // The task takes its own copy of the image and a share of the pasteboard, so it can still run
    // after the caller's buffer and this adapter are gone.
    main_.post([pasteboard = pasteboard_, png] { pasteboard->setPng(png); });
  }
  void pasteText(const std::string& text, bool shift) override { injector_->pasteText(text, shift); }
  void startClipboardWatcher() override { injector_->startClipboardWatcher(); }
  void stopClipboardWatcher() override { injector_->stopClipboardWatcher(); }
  void updateDisplayBounds(const DisplayBounds& bounds) override { injector_->updateDisplayBounds(bounds); }

 private:
  std::shared_ptr<InputInjector> injector_;
  std::shared_ptr<HostClipboard> pasteboard_;
  platform::MainExecutor& main_;
};

class ManagedDisplays final : public HostDisplays {
 public:
  explicit ManagedDisplays(std::unique_ptr<VirtualDisplayManager> manager) : manager_(std::move(manager)) {}

  ActiveDisplay ensureDisplay(int width, int height, double scale, int refreshRate, bool useVirtualDisplay) override {
    return manager_->ensureDisplay(width, height, scale, refreshRate, useVirtualDisplay);
  }
  void teardown() override { manager_->teardown(); }

  // X11 does not scale: every display's width in points is its pixel width.
  std::optional<std::vector<PhysicalDisplay>> activeDisplays(std::size_t limit) override {
    std::vector<platform::MonitorInfo> monitors = manager_->displays();
    // No monitors gives nullopt, which differs from an empty list: a limit of 0 with monitors
    // present returns an empty list.
    if (monitors.empty()) return std::nullopt;
    // Looked up among all monitors before the limit cuts the list. With a limit of 1 and the main
    // monitor second, the one display returned is not marked as main.
    const std::optional<platform::MonitorInfo> main = platform::mainMonitor(monitors);
    std::vector<PhysicalDisplay> displays;
    for (const platform::MonitorInfo& monitor : monitors) {
      if (displays.size() == limit) break;
      const platform::ScreenRect& area = monitor.bounds;
      // Filled by position, so the order must match PhysicalDisplay. A 1920x1080 monitor placed at
      // x 1280 gives 1920, 1080, a width in points of 1920.0 and bounds of {1280, 0, 1920, 1080}.
      displays.push_back({monitor.id,
                          area.width,
                          area.height,
                          static_cast<double>(area.width),
                          main && main->id == monitor.id,
                          {static_cast<double>(area.x), static_cast<double>(area.y), static_cast<double>(area.width),
                           static_cast<double>(area.height)}});
    }
    return displays;
  }

 private:
  std::unique_ptr<VirtualDisplayManager> manager_;
};

}  // namespace

SystemHostMediaFactory::SystemHostMediaFactory(platform::MainExecutor& main)
    : SystemHostMediaFactory(main, Options{}) {}

SystemHostMediaFactory::SystemHostMediaFactory(platform::MainExecutor& main, Options options)
    : main_(main), options_(std::move(options)) {
  // Each session's pictures and encoder state go back to the system with it.
  platform::mapLargeBlocks();
}

std::shared_ptr<HostClipboard> SystemHostMediaFactory::pasteboard() {
  // Held while the clipboard is being made, so that two sessions made at once cannot each create
  // one.
  std::lock_guard lock(mutex_);
  if (!pasteboard_) {
    try {
      pasteboard_ = std::make_shared<X11HostClipboard>(options_.xDisplay, false);
    } catch (const std::exception& failure) {
      // The pointer stays null after a failure, so the next session tries again.
      note(std::string("no clipboard or input for this session: ") + failure.what());
    }
  }
  return pasteboard_;
}

// The cursor sampler, displays and input each have their own try block, so the failure of one
// leaves the others in place.
HostMediaSet SystemHostMediaFactory::make(std::weak_ptr<HostMediaEvents> events) {
  auto relay = std::make_shared<EventRelay>(std::move(events));
  HostMediaSet set;

  // Stays null when the sampler cannot be made; the pipeline is built all the same and hands the
  // null poller to the capturer.
  std::unique_ptr<CursorPoller> poller;
  try {
    poller = std::make_unique<CursorSampler>(options_.xDisplay);
  } catch (const std::exception& failure) {
    note(std::string("the cursor is not sampled for this session: ") + failure.what());
  }
  auto pipeline = std::make_shared<CapturePipeline>(options_, relay, std::move(poller));
  set.capture = std::make_unique<PipelineCapture>(pipeline);
  set.encoder = std::make_unique<PipelineEncoder>(pipeline);

  try {
    set.displays = std::make_unique<ManagedDisplays>(std::make_unique<VirtualDisplayManager>(options_.xDisplay));
  } catch (const std::exception& failure) {
    note(std::string("no displays for this session: ") + failure.what());
  }

  // Without a clipboard the injector is not attempted, and set.input stays null.
  if (std::shared_ptr<HostClipboard> shared = pasteboard()) {
    try {
      // The injector and the adapter get the same clipboard: text goes through the injector,
      // images through the adapter.
      set.input = std::make_unique<InjectorInput>(
          InputInjector::create(options_.xDisplay, main_, shared, *options_.clock), shared, main_, relay);
    } catch (const std::exception& failure) {
      note(std::string("no input for this session: ") + failure.what());
    }
  }
  return set;
}

}  // namespace varnox
