/*
 * Opens a recording stream on a PulseAudio server and hands each fragment, with a time stamp, to a
 * callback. start() sets everything up from the caller's thread and sleeps in waitUntil() until
 * the state callbacks wake it. From then on the work happens on the loop's own thread: readable()
 * empties the stream and stampFor() dates the samples. The loop's lock guards the state both
 * threads use. recording_ marks the end of the setup: failures before it are returned through
 * whyNot, later ones go to onFailed_.
 */
#include "platform/audio/PulseMonitorRecorder.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>

namespace varnox::platform {
namespace {

// A steady clock, so that setting the wall clock neither shifts the stamps nor looks like a gap.
std::chrono::nanoseconds monotonicNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

// Neither state is ever left again, so a wait has to end on them too; otherwise a refused
// connection would take the whole timeout to report.
bool contextOver(pa_context_state_t state) { return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED; }
bool streamOver(pa_stream_state_t state) { return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED; }

}  // namespace

PulseMonitorRecorder::PulseMonitorRecorder(OnSamples onSamples, OnFailed onFailed)
    : onSamples_(std::move(onSamples)), onFailed_(std::move(onFailed)) {}

std::unique_ptr<PulseMonitorRecorder> PulseMonitorRecorder::start(const std::string& server, OnSamples onSamples,
                                                                  OnFailed onFailed, std::string& whyNot,
                                                                  std::chrono::milliseconds timeout) {
  // Owned from the start: each early return below runs the destructor, which copes with a
  // half-built recorder by checking every handle for null.
  std::unique_ptr<PulseMonitorRecorder> recorder(new PulseMonitorRecorder(std::move(onSamples), std::move(onFailed)));
  PulseMonitorRecorder& r = *recorder;
  r.loop_ = pa_threaded_mainloop_new();
  if (r.loop_ == nullptr) {
    whyNot = "cannot start the sound server's event loop";
    return nullptr;
  }
  r.context_ = pa_context_new(pa_threaded_mainloop_get_api(r.loop_), "Varnox");
  if (r.context_ == nullptr) {
    whyNot = "cannot create a sound server client";
    return nullptr;
  }
  // Set before connecting, so that no state change goes unnoticed.
  pa_context_set_state_callback(r.context_, &PulseMonitorRecorder::contextChanged, &r);
  if (pa_context_connect(r.context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    whyNot = std::string("cannot reach the sound server: ") + pa_strerror(pa_context_errno(r.context_));
    return nullptr;
  }
  if (pa_threaded_mainloop_start(r.loop_) < 0) {
    whyNot = "cannot start the sound server's event loop";
    return nullptr;
  }

  // The loop's thread is running now, so context and stream are touched under the lock. Every
  // return below must release it first, because the destructor waits for that thread to end, and
  // the thread needs the lock to get there.
  pa_threaded_mainloop_lock(r.loop_);
  auto context = [&r] { return pa_context_get_state(r.context_); };
  // The wait also succeeds when the context is over, hence the second look at the state.
  if (!r.waitUntil([&] { return context() == PA_CONTEXT_READY || contextOver(context()); }, timeout) ||
      context() != PA_CONTEXT_READY) {
    whyNot = std::string("cannot reach the sound server: ") + pa_strerror(pa_context_errno(r.context_));
    pa_threaded_mainloop_unlock(r.loop_);
    return nullptr;
  }
  pa_sample_spec format{PA_SAMPLE_FLOAT32LE, sampleRate, channels};
  pa_channel_map map;
  pa_channel_map_init_stereo(&map);
  r.stream_ = pa_stream_new(r.context_, "System audio", &format, &map);
  if (r.stream_ != nullptr) {
    pa_stream_set_state_callback(r.stream_, &PulseMonitorRecorder::streamChanged, &r);
    pa_stream_set_read_callback(r.stream_, &PulseMonitorRecorder::readable, &r);
    // Fragments of 10 ms keep the delay down without waking too often.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    // In bytes: 48000 / 100 frames * 2 channels * 4 bytes = 3840.
    attributes.fragsize = sampleRate / 100 * channels * sizeof(float);
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
    if (pa_stream_connect_record(r.stream_, "@DEFAULT_MONITOR@", &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
      // Cleared so that the failure takes the same way out as a stream that could not be created,
      // through the null check in ready.
      pa_stream_unref(r.stream_);
      r.stream_ = nullptr;
    }
  }
  auto stream = [&r] { return pa_stream_get_state(r.stream_); };
  bool ready = r.stream_ != nullptr &&
               r.waitUntil([&] { return stream() == PA_STREAM_READY || streamOver(stream()); }, timeout) &&
               stream() == PA_STREAM_READY;
  if (!ready) {
    whyNot = std::string("cannot record the default sink's monitor: ") + pa_strerror(pa_context_errno(r.context_));
    pa_threaded_mainloop_unlock(r.loop_);
    return nullptr;
  }
  // Set while still locked. Samples that arrived earlier were dropped by readable() without being
  // stamped.
  r.recording_ = true;
  pa_threaded_mainloop_unlock(r.loop_);
  return recorder;
}

PulseMonitorRecorder::~PulseMonitorRecorder() {
  // Without a loop nothing else was created.
  if (loop_ == nullptr) return;
  pa_threaded_mainloop_lock(loop_);
  recording_ = false;
  if (stream_ != nullptr) {
    // Callbacks go before the disconnect, which itself changes the state and would call back into
    // an object being destroyed.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_threaded_mainloop_unlock(loop_);
  // Stopping joins the loop's thread, so the lock must be free by now; the loop itself can be
  // freed once that thread is gone.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

// With the loop locked: waits for a state change until done() or the time is up.
bool PulseMonitorRecorder::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // Lives on this stack frame, which is why the event pointing to it is freed before returning.
  struct Timer {
    PulseMonitorRecorder* self;
    bool expired = false;
  } timer{this};
  // The wait below gives up the lock while it sleeps, letting the loop's thread run callbacks. A
  // wake-up does not tell its cause, so done() and the timer are checked after each one.
  pa_time_event* event = pa_context_rttime_new(
      context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * 1000,
      [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
        auto* t = static_cast<Timer*>(data);
        t->expired = true;
        pa_threaded_mainloop_signal(t->self->loop_, 0);
      },
      &timer);
  while (!done() && !timer.expired) pa_threaded_mainloop_wait(loop_);
  if (event != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(event);
  // Asked again, so that a state reached just as the time ran out still counts.
  return done();
}

// Buffers arrive in bursts, so the time one arrives says little about the
// next: stamps count samples from an anchor, which moves only forward, when
// the samples fall behind the clock (after a gap in the recording).
std::chrono::nanoseconds PulseMonitorRecorder::stampFor(std::size_t frames) {
  // Computed from the whole count rather than summed block by block, so rounding does not build
  // up: 480 frames are exactly 10 ms, but a single frame is 20833.3 ns.
  auto duration = [](std::int64_t count) { return std::chrono::nanoseconds(count * 1'000'000'000 / sampleRate); };
  // The block's last sample is taken to be as old as its arrival, which puts the first one a
  // block's length earlier.
  std::chrono::nanoseconds arrived = monotonicNow() - duration(static_cast<std::int64_t>(frames));
  // With the anchor at 1000 ms and 4800 frames counted, the next stamp is due at 1100 ms. A block
  // of 480 frames arriving at 1130 ms began at 1120, only 20 ms late, and is stamped 1100.
  // Arriving at 1160 it began at 1150, 50 ms late, and 1150 becomes the new anchor. Early blocks
  // give a negative difference and keep the count.
  if (!anchor_ || arrived - (*anchor_ + duration(framesSinceAnchor_)) > std::chrono::milliseconds(40)) {
    anchor_ = arrived;
    framesSinceAnchor_ = 0;
  }
  std::chrono::nanoseconds stamp = *anchor_ + duration(framesSinceAnchor_);
  framesSinceAnchor_ += static_cast<std::int64_t>(frames);
  return stamp;
}

void PulseMonitorRecorder::fail(const std::string& why) {
  // A lost server can end both context and stream; failed_ lets just the first of them report.
  if (!recording_ || failed_) return;
  failed_ = true;
  if (onFailed_) onFailed_(why);
}

void PulseMonitorRecorder::contextChanged(pa_context* context, void* self) {
  auto* recorder = static_cast<PulseMonitorRecorder*>(self);
  // Wakes waitUntil(), which then reads the new state itself.
  pa_threaded_mainloop_signal(recorder->loop_, 0);
  if (contextOver(pa_context_get_state(context))) recorder->fail("the sound server went away");
}

void PulseMonitorRecorder::streamChanged(pa_stream* stream, void* self) {
  auto* recorder = static_cast<PulseMonitorRecorder*>(self);
  pa_threaded_mainloop_signal(recorder->loop_, 0);
  if (streamOver(pa_stream_get_state(stream))) recorder->fail("the sound server ended the recording");
}

void PulseMonitorRecorder::readable(pa_stream* stream, std::size_t, void* self) {
  auto* recorder = static_cast<PulseMonitorRecorder*>(self);
  const void* data = nullptr;
  std::size_t bytes = 0;
  // An empty buffer peeks as zero bytes and must not be dropped, so the loop ends before the drop.
  while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
    // No data with a length is a hole in the recording: skipped.
    if (data != nullptr && recorder->recording_ && recorder->onSamples_) {
      // Whole frames of 8 bytes: 3840 bytes make 480 frames, passed on as 960 floats.
      std::size_t frames = bytes / (channels * sizeof(float));
      recorder->onSamples_(std::span<const float>(static_cast<const float*>(data), frames * channels),
                           recorder->stampFor(frames));
    }
    // Comes after the callback because data points into the stream's own buffer. Holes are dropped
    // too, or the next peek would return the same one; their frames stay uncounted, so stampFor()
    // sees the samples behind them as late.
    pa_stream_drop(stream);
  }
}

}  // namespace varnox::platform
