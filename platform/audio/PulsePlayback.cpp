/*
 * Plays interleaved floats on a PulseAudio server's default sink. start() connects from the
 * caller's thread, sleeping in waitUntil() until the state callbacks signal a change, and returns
 * once the stream is ready. After that write() queues samples, pendingFrames() tells how many are
 * still waiting, and setVolume() adjusts this stream on the server. They share the handles,
 * playing_ and bufferBytes_ with the loop's thread under the loop's lock. close() undoes the setup
 * in reverse and also serves as the destructor.
 */
#include "platform/audio/PulsePlayback.hpp"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/volume.h>

namespace varnox::platform {
namespace {

// One float for each channel; sizes given to libpulse are in bytes, those of the callers in
// samples or frames.
constexpr std::size_t frameBytes = PulsePlayback::channels * sizeof(float);

// Final states: the waits in start() end on them as well, so that a refusal is reported at once
// instead of after the timeout.
bool contextOver(pa_context_state_t state) { return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED; }
bool streamOver(pa_stream_state_t state) { return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED; }

// Holds the loop's lock for a scope.
class LoopLock {
 public:
  // Must not be taken on the loop's own thread, which holds the lock while it runs callbacks. The
  // methods that use it are therefore off limits inside onFailed_.
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace

std::unique_ptr<PulsePlayback> PulsePlayback::start(const std::string& server, OnFailed onFailed, std::string& whyNot,
                                                    std::chrono::milliseconds timeout) {
  // An early return destroys this object, and close() then releases whatever had been created so
  // far.
  std::unique_ptr<PulsePlayback> playback(new PulsePlayback(std::move(onFailed)));
  PulsePlayback& p = *playback;
  p.loop_.reset(pa_threaded_mainloop_new());
  if (!p.loop_) {
    whyNot = "cannot start the sound server's event loop";
    return nullptr;
  }
  p.context_.reset(pa_context_new(pa_threaded_mainloop_get_api(p.loop_.get()), "Varnox"));
  if (!p.context_) {
    whyNot = "cannot create a sound server client";
    return nullptr;
  }
  // In place before the connection starts, so that its first state change is seen.
  pa_context_set_state_callback(p.context_.get(), &PulsePlayback::contextChanged, &p);
  if (pa_context_connect(p.context_.get(), server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) <
      0) {
    whyNot = std::string("cannot reach the sound server: ") + pa_strerror(pa_context_errno(p.context_.get()));
    return nullptr;
  }
  if (pa_threaded_mainloop_start(p.loop_.get()) < 0) {
    whyNot = "cannot start the sound server's event loop";
    return nullptr;
  }

  // Declared after playback and so destroyed before it: on a failed return the lock is released
  // first, and close() can then stop the loop.
  LoopLock lock(p.loop_.get());
  auto context = [&p] { return pa_context_get_state(p.context_.get()); };
  // True for a failed context as well, so the state is checked once more.
  if (!p.waitUntil([&] { return context() == PA_CONTEXT_READY || contextOver(context()); }, timeout) ||
      context() != PA_CONTEXT_READY) {
    whyNot = std::string("cannot reach the sound server: ") + pa_strerror(pa_context_errno(p.context_.get()));
    return nullptr;
  }
  pa_sample_spec format{PA_SAMPLE_FLOAT32LE, sampleRate, channels};
  pa_channel_map map;
  pa_channel_map_init_stereo(&map);
  p.stream_.reset(pa_stream_new(p.context_.get(), "Remote desktop audio", &format, &map));
  if (!p.stream_) {
    whyNot = std::string("cannot play on the default sink: ") + pa_strerror(pa_context_errno(p.context_.get()));
    return nullptr;
  }
  pa_stream_set_state_callback(p.stream_.get(), &PulsePlayback::streamChanged, &p);
  // A buffer far longer than the writer ever keeps filled, so that writing
  // never blocks; the server asks for more in steps of 10 ms, which is how
  // finely the pending count follows what was played; playing starts with
  // the first few milliseconds and again after every gap.
  pa_buffer_attr attributes{};
  // One second of sound, kept as the buffer size until the server says what it granted.
  p.bufferBytes_ = sampleRate * frameBytes;
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = p.bufferBytes_;
  // A 400th of a second, 2.5 ms: at a rate of 48000 that is 120 frames.
  attributes.prebuf = sampleRate / 400 * frameBytes;
  attributes.minreq = sampleRate / 100 * frameBytes;
  attributes.fragsize = static_cast<std::uint32_t>(-1);
  // The null device name picks the default sink, and the null volume leaves the starting volume to
  // the server.
  if (pa_stream_connect_playback(p.stream_.get(), nullptr, &attributes, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
    whyNot = std::string("cannot play on the default sink: ") + pa_strerror(pa_context_errno(p.context_.get()));
    return nullptr;
  }
  auto stream = [&p] { return pa_stream_get_state(p.stream_.get()); };
  if (!p.waitUntil([&] { return stream() == PA_STREAM_READY || streamOver(stream()); }, timeout) ||
      stream() != PA_STREAM_READY) {
    whyNot = std::string("cannot play on the default sink: ") + pa_strerror(pa_context_errno(p.context_.get()));
    return nullptr;
  }
  // The server may grant another length than requested. pendingFrames() subtracts from this value,
  // so a stale one would shift every count by the difference.
  if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(p.stream_.get())) p.bufferBytes_ = granted->tlength;
  // Last, so that fail() stays silent during the setup and errors up to here are told through
  // whyNot alone.
  p.playing_ = true;
  return playback;
}

PulsePlayback::~PulsePlayback() { close(); }

void PulsePlayback::close() {
  // Makes a second call harmless, as when the destructor follows an explicit close. The other
  // public methods lock the loop without this check, so they must not be called once it is gone.
  if (!loop_) return;
  {
    LoopLock lock(loop_.get());
    playing_ = false;
    if (stream_) {
      // Removed first, since disconnecting changes the state and would otherwise run
      // streamChanged() during the teardown.
      pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
      pa_stream_disconnect(stream_.get());
      stream_.reset();
    }
    if (context_) {
      pa_context_set_state_callback(context_.get(), nullptr, nullptr);
      pa_context_disconnect(context_.get());
      context_.reset();
    }
  }
  // Outside the scope of the lock: this waits for the loop's thread, which needs the lock to
  // finish.
  pa_threaded_mainloop_stop(loop_.get());
  loop_.reset();
}

bool PulsePlayback::write(std::span<const float> interleaved) {
  LoopLock lock(loop_.get());
  if (!playing_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return false;
  // Rounds down to whole frames: with two channels, 5 samples are written as 2 frames and the last
  // one is left out.
  std::size_t bytes = interleaved.size() / channels * frameBytes;
  // Without a free callback libpulse copies the samples, so the caller may reuse its buffer right
  // away.
  return pa_stream_write(stream_.get(), interleaved.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) == 0;
}

std::int64_t PulsePlayback::pendingFrames() const {
  LoopLock lock(loop_.get());
  if (!playing_) return 0;
  std::size_t writable = pa_stream_writable_size(stream_.get());
  // The first value is libpulse's error result, as for a broken stream. After a gap the server can
  // ask for more than the full buffer, and the unsigned subtraction below would wrap to a huge
  // count.
  if (writable == static_cast<std::size_t>(-1) || writable >= bufferBytes_) return 0;
  // What the server does not ask for is still queued: with 8-byte frames, a buffer of 384000 bytes
  // and 376320 writable, 7680 bytes or 960 frames are pending.
  return static_cast<std::int64_t>((bufferBytes_ - writable) / frameBytes);
}

void PulsePlayback::setVolume(double gain) {
  LoopLock lock(loop_.get());
  if (!playing_) return;
  pa_cvolume volume;
  // The gain is a linear factor, 1.0 leaving the samples as they are; the conversion maps it to
  // PulseAudio's own volume scale.
  pa_cvolume_set(&volume, channels, pa_sw_volume_from_linear(gain));
  // Changes this stream's volume, not that of the sink. The reply is not awaited: releasing the
  // operation gives up the handle while the request goes on.
  if (pa_operation* operation = pa_context_set_sink_input_volume(context_.get(), pa_stream_get_index(stream_.get()),
                                                                 &volume, nullptr, nullptr))
    pa_operation_unref(operation);
}

// With the loop locked: waits for a state change until done() or the time is up.
bool PulsePlayback::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // The timer event points to this local, so it has to be freed before the function returns.
  struct Timer {
    PulsePlayback* self;
    bool expired = false;
  } timer{this};
  // Milliseconds times 1000 give the microseconds libpulse counts in. Sleeping releases the lock,
  // so the loop's thread can fire this event or a state callback; either signal leads to a fresh
  // check.
  pa_time_event* event = pa_context_rttime_new(
      context_.get(), pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * 1000,
      [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
        auto* t = static_cast<Timer*>(data);
        t->expired = true;
        pa_threaded_mainloop_signal(t->self->loop_.get(), 0);
      },
      &timer);
  while (!done() && !timer.expired) pa_threaded_mainloop_wait(loop_.get());
  if (event != nullptr) pa_threaded_mainloop_get_api(loop_.get())->time_free(event);
  // Decided by the state and not by the timer, so success at the last moment is kept.
  return done();
}

void PulsePlayback::fail(const std::string& why) {
  // Context and stream may both end when the server goes; the flag limits this to one report.
  if (!playing_ || failed_) return;
  failed_ = true;
  if (onFailed_) onFailed_(why);
}

void PulsePlayback::contextChanged(pa_context* context, void* self) {
  auto* playback = static_cast<PulsePlayback*>(self);
  // Sent on every change, since waitUntil() judges for itself whether the new state is the one it
  // wants.
  pa_threaded_mainloop_signal(playback->loop_.get(), 0);
  if (contextOver(pa_context_get_state(context))) playback->fail("the sound server went away");
}

void PulsePlayback::streamChanged(pa_stream* stream, void* self) {
  auto* playback = static_cast<PulsePlayback*>(self);
  pa_threaded_mainloop_signal(playback->loop_.get(), 0);
  // Reached when the server ends the stream; close() removes this callback before its own
  // disconnect, so a normal shutdown is not reported.
  if (streamOver(pa_stream_get_state(stream))) playback->fail("the sound server ended the playback");
}

}  // namespace varnox::platform
