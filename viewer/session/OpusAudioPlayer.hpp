#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/OpusPacketDecoder.hpp"
#include "platform/audio/PulsePlayback.hpp"
#include "platform/dispatch/DispatchPool.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "viewer/session/SessionAudioPlayer.hpp"

namespace varnox {

// Plays the remote computer's sound: each Opus packet is decoded and
// written to the sound server as soon as it arrives, in arrival order, with
// no jitter buffer; a packet is dropped when more than 5 decoded buffers
// still wait to be played (so about 120 ms of sound at most). All its state
// lives on its own serial queue, on a thread of its own.
class OpusAudioPlayer final : public SessionAudioPlayer {
 public:
  static constexpr int maxWaitingBuffers = 6;

  // `server` names the sound server (empty: the user's own).
  explicit OpusAudioPlayer(std::string server = {});
  // Stops playing and joins the audio thread.
  ~OpusAudioPlayer() override;

  void start() override;
  void stop() override;
  void setMuted(bool muted) override;
  void enqueueOpusPacket(Bytes packet) override;

  // The player's state once the work handed in before has run; never from
  // the audio queue.
  struct State {
    bool started = false;
    bool muted = false;
    int scheduledBuffers = 0;
    // Buffers written to the sound server since the player was made.
    std::int64_t buffersWritten = 0;
  };
  State state();

 private:
  void startOnQueue();
  void stopOnQueue();
  void decodeAndSchedule(const Bytes& packet);
  int scheduledBuffersOnQueue();
  void playbackFailed(std::uint64_t generation);

  std::string server_;
  // Packets handed in and not yet taken up by the queue; bounded, so that a
  // sound server that takes long to answer does not pile them up.
  std::atomic<int> queuedPackets_{0};

  // Audio queue state.
  std::unique_ptr<platform::OpusPacketDecoder> decoder_;
  std::unique_ptr<platform::PulsePlayback> playback_;
  std::uint64_t playbackGeneration_ = 0;
  bool isStarted_ = false;
  bool isMuted_ = false;
  // Frames written in all, and where each buffer still waiting ends.
  std::int64_t framesWritten_ = 0;
  std::deque<std::int64_t> bufferEnds_;
  std::int64_t buffersWritten_ = 0;
  std::vector<float> output_;

  // Last, so that the thread is joined before anything it uses goes.
  platform::DispatchPool pool_{1};
  platform::DispatchQueue queue_{"app.varnox.audio", pool_};
};

}  // namespace varnox
