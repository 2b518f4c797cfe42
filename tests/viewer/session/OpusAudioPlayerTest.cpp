/*
 * Plays Opus packets through the player into a PulseAudio server of the test's own and checks what
 * the player reports and what the sink's monitor hears. Packets come from an encoder fed with a
 * sine tone. Suspending the sink before packets are queued holds them unplayed, which makes the
 * counts of waiting buffers exact instead of a race with playback; resuming it lets them drain.
 * The player's state is then read at once where nothing can move, and polled with a deadline where
 * playback or the server's end has to take effect first.
 */
#include <gtest/gtest.h>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numbers>
#include <span>
#include <thread>
#include <vector>

#include "platform/audio/OpusPacketEncoder.hpp"
#include "platform/audio/PulseMonitorRecorder.hpp"
#include "tests/support/pulse/PulseServer.hpp"
#include "tests/support/pulse/ToneAnalysis.hpp"
#include "viewer/session/OpusAudioPlayer.hpp"

namespace varnox {
namespace {

using namespace std::chrono_literals;

// 20 ms Opus packets of a steady tone, as a host sends them.
class TonePackets {
 public:
  // The default of 960 frames is 20 ms at 48000 Hz; the encoder gets the same rate and two
  // channels.
  explicit TonePackets(double hertz, int frames = 960) : hertz_(hertz), frames_(frames) {
    encoder_ = platform::OpusPacketEncoder::create(48000, 2, 96000);
  }
  Bytes next() {
    std::vector<float> samples(static_cast<std::size_t>(frames_) * 2);
    // The sample counter runs on from packet to packet, so the sine has no jump where two packets
    // meet. At 1000 Hz a period is 48 samples, and a packet of 960 holds 20 of them.
    for (int i = 0; i < frames_; ++i, ++sample_)
      samples[2 * i] = samples[2 * i + 1] =
          0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hertz_ * static_cast<double>(sample_) / 48000));
    // 1275 bytes hold the longest Opus frame. The packet is then cut to what was encoded, or to
    // nothing when the encoder fails.
    Bytes packet(1275);
    std::optional<std::size_t> length = encoder_->encode(samples.data(), frames_, packet);
    packet.resize(length.value_or(0));
    return packet;
  }

 private:
  double hertz_;
  int frames_;
  long sample_ = 0;
  std::unique_ptr<platform::OpusPacketEncoder> encoder_;
};

// Suspends or resumes the test server's sink, so that what was written to it
// stays unplayed for as long as a test needs.
void setSinkSuspended(const std::string& server, bool suspended) {
  // This thread drives the loop itself, so the callback below runs inside an iteration and can set
  // a plain bool without a lock.
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "sink control");
  ASSERT_GE(pa_context_connect(context, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr), 0);
  auto iterateUntil = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 10000 && !done(); ++i) pa_mainloop_iterate(loop, 1, nullptr);
    return done();
  };
  EXPECT_TRUE(iterateUntil([&] { return pa_context_get_state(context) == PA_CONTEXT_READY; }));
  bool finished = false;
  // A C callback cannot capture, so the flag travels through the data pointer. It has to outlive
  // the operation, which is why the function waits for it before it returns.
  pa_operation* operation = pa_context_suspend_sink_by_name(
      context, test::PulseServer::sinkName, suspended ? 1 : 0,
      [](pa_context*, int success, void* data) {
        EXPECT_TRUE(success);
        *static_cast<bool*>(data) = true;
      },
      &finished);
  EXPECT_TRUE(iterateUntil([&] { return finished; }));
  pa_operation_unref(operation);
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);
}

// Collects what the recorder's callback delivers while the test waits for enough of it; the mutex
// guards the samples between the two.
class Recording {
 public:
  void add(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    changed_.notify_all();
  }
  // Waits until `count` samples were recorded after the first `skip`.
  std::vector<float> samples(std::size_t skip, std::size_t count) {
    std::unique_lock lock(mutex_);
    // Both numbers count single floats, not stereo frames: one second is 48000 * 2. If they do not
    // arrive within 20 s the result is empty, which the caller has to check.
    changed_.wait_for(lock, 20s, [&] { return samples_.size() >= skip + count; });
    if (samples_.size() < skip + count) return {};
    return {samples_.begin() + static_cast<long>(skip), samples_.begin() + static_cast<long>(skip + count)};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> samples_;
};

// Polls the player until `done` holds for its state, for at most 10 s.
bool eventually(OpusAudioPlayer& player, const std::function<bool(const OpusAudioPlayer::State&)>& done) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done(player.state())) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

TEST(OpusAudioPlayerTest, ADecodedToneIsPlayedIntoTheSinkAndHeardOnItsMonitor) {
  test::PulseServer server;
  // The sink waits until the player holds all it may (six 20 ms buffers), so
  // the tone plays without a gap however slowly this process runs.
  setSinkSuspended(server.server(), true);
  Recording recording;
  std::string whyNot;
  auto recorder = platform::PulseMonitorRecorder::start(
      server.server(), [&](std::span<const float> samples, std::chrono::nanoseconds) { recording.add(samples); },
      nullptr, whyNot);
  ASSERT_TRUE(recorder) << whyNot;
  OpusAudioPlayer player(server.server());
  player.start();
  TonePackets tone(1000);
  for (int i = 0; i < 6; ++i) player.enqueueOpusPacket(tone.next());
  ASSERT_EQ(player.state().scheduledBuffers, 6);
  setSinkSuspended(server.server(), false);
  // A second of the monitor holds the whole tone, silence around it.
  std::vector<float> heard = recording.samples(0, 48000 * 2);
  ASSERT_FALSE(heard.empty());
  // The tone's amplitude is 0.5, so 0.1 separates it clearly from the silence before and after.
  auto loud = [](float sample) { return std::fabs(sample) > 0.1f; };
  auto first = std::find_if(heard.begin(), heard.end(), loud);
  ASSERT_NE(first, heard.end());
  // The base of a reverse iterator lies one past the element it finds, so this is already the end
  // of the sounding range.
  auto last = std::find_if(heard.rbegin(), heard.rend(), loud).base();
  // Clearing the lowest bit moves an odd start back by one, such as 4801 to 4800, so that the span
  // begins with a left sample and the channels are not swapped.
  std::span<const float> sounded(heard.data() + ((first - heard.begin()) & ~1L), heard.data() + (last - heard.begin()));
  // About the 120 ms sent, less the decoder's start-up.
  EXPECT_GT(sounded.size(), 48000u * 2 / 10);
  EXPECT_NEAR(test::toneFrequency(sounded, 2, 48000), 1000, 10);
  EXPECT_NEAR(test::peakOf(sounded), 0.5, 0.05);
}

TEST(OpusAudioPlayerTest, AtMostSixBuffersWaitAndOneMoreIsTakenOnceOneHasPlayed) {
  test::PulseServer server;
  setSinkSuspended(server.server(), true);
  OpusAudioPlayer player(server.server());
  TonePackets tone(440);
  // A packet while stopped starts the player.
  player.enqueueOpusPacket(tone.next());
  EXPECT_TRUE(player.state().started);
  // One buffer waits already, so five of these six fit and the last is dropped: seven packets
  // offered, six written.
  for (int i = 0; i < 6; ++i) player.enqueueOpusPacket(tone.next());
  OpusAudioPlayer::State full = player.state();
  EXPECT_EQ(full.scheduledBuffers, 6);
  EXPECT_EQ(full.buffersWritten, 6);
  setSinkSuspended(server.server(), false);
  ASSERT_TRUE(eventually(player, [](const auto& state) { return state.scheduledBuffers < 6; }));
  player.enqueueOpusPacket(tone.next());
  // The count of written buffers never fell while the first ones played, so the newly accepted
  // packet makes it seven.
  EXPECT_EQ(player.state().buffersWritten, 7);
  // Stopping also discards what still waits, without playing it out.
  player.stop();
  EXPECT_EQ(player.state().scheduledBuffers, 0);
  EXPECT_FALSE(player.state().started);
}

TEST(OpusAudioPlayerTest, AMutedPlayerDropsPacketsAndTheFirstAfterUnmutingIsPlayed) {
  test::PulseServer server;
  setSinkSuspended(server.server(), true);
  OpusAudioPlayer player(server.server());
  TonePackets tone(440);
  // Muting comes before the start: the player still counts as started, yet schedules nothing.
  player.setMuted(true);
  player.start();
  player.enqueueOpusPacket(tone.next());
  OpusAudioPlayer::State muted = player.state();
  EXPECT_TRUE(muted.started);
  EXPECT_TRUE(muted.muted);
  EXPECT_EQ(muted.scheduledBuffers, 0);
  player.setMuted(false);
  player.enqueueOpusPacket(tone.next());
  OpusAudioPlayer::State unmuted = player.state();
  EXPECT_EQ(unmuted.scheduledBuffers, 1);
  // A count of one shows that the packet sent while muted was dropped, not held back for later.
  EXPECT_EQ(unmuted.buffersWritten, 1);
}

TEST(OpusAudioPlayerTest, AnEmptyPacketNeverStartsThePlayer) {
  test::PulseServer server;
  OpusAudioPlayer player(server.server());
  player.enqueueOpusPacket({});
  EXPECT_FALSE(player.state().started);
}

TEST(OpusAudioPlayerTest, WithoutASoundServerPacketsAreDroppedAndWhenItGoesThePlayerStops) {
  {
    // No server listens at this path, so neither the start nor the packet after it may leave the
    // player started.
    OpusAudioPlayer player("unix:/nonexistent/varnox/native");
    TonePackets tone(440);
    player.start();
    player.enqueueOpusPacket(tone.next());
    EXPECT_FALSE(player.state().started);
  }
  test::PulseServer server;
  OpusAudioPlayer player(server.server());
  player.start();
  ASSERT_TRUE(player.state().started);
  server.stop();
  // Starting over finds no server: the player ends up stopped and keeps taking packets.
  EXPECT_TRUE(eventually(player, [](const auto& state) { return !state.started; }));
  TonePackets tone(440);
  // A packet normally starts a stopped player; with the server gone it has to be dropped without
  // leaving the player started.
  player.enqueueOpusPacket(tone.next());
  EXPECT_FALSE(player.state().started);
}

}  // namespace
}  // namespace varnox
