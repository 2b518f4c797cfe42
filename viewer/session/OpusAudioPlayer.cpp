#include "viewer/session/OpusAudioPlayer.hpp"

namespace varnox {
namespace {

constexpr int queuedPacketLimit = 16;

}  // namespace

OpusAudioPlayer::OpusAudioPlayer(std::string server)
    : server_(std::move(server)),
      decoder_(
          platform::OpusPacketDecoder::create(platform::PulsePlayback::sampleRate, platform::PulsePlayback::channels)),
      output_(static_cast<std::size_t>(platform::OpusPacketDecoder::maxFramesPerPacket) *
              platform::PulsePlayback::channels) {}

OpusAudioPlayer::~OpusAudioPlayer() {
  // The last reference may go on a pool thread (the one that hands packets
  // in), which must not wait for work of a pool: the audio thread ends after
  // the item it runs, and playback ends here, where nothing else touches
  // the audio state any more.
  pool_.join();
  stopOnQueue();
}

void OpusAudioPlayer::start() {
  queue_.async([this] { startOnQueue(); });
}

void OpusAudioPlayer::stop() {
  queue_.async([this] { stopOnQueue(); });
}

void OpusAudioPlayer::setMuted(bool muted) {
  queue_.async([this, muted] {
    isMuted_ = muted;
    if (playback_) playback_->setVolume(muted ? 0 : 1);
  });
}

void OpusAudioPlayer::enqueueOpusPacket(Bytes packet) {
  if (queuedPackets_.fetch_add(1) >= queuedPacketLimit) {
    queuedPackets_.fetch_sub(1);
    return;
  }
  queue_.async([this, packet = std::move(packet)] {
    queuedPackets_.fetch_sub(1);
    decodeAndSchedule(packet);
  });
}

OpusAudioPlayer::State OpusAudioPlayer::state() {
  return queue_.sync([this] { return State{isStarted_, isMuted_, scheduledBuffersOnQueue(), buffersWritten_}; });
}

void OpusAudioPlayer::startOnQueue() {
  if (isStarted_) return;
  std::string whyNot;
  std::uint64_t generation = ++playbackGeneration_;
  playback_ = platform::PulsePlayback::start(
      server_,
      [this, generation](const std::string&) { queue_.async([this, generation] { playbackFailed(generation); }); },
      whyNot);
  if (!playback_) return;
  playback_->setVolume(isMuted_ ? 0 : 1);
  isStarted_ = true;
}

void OpusAudioPlayer::stopOnQueue() {
  playback_.reset();
  isStarted_ = false;
  bufferEnds_.clear();
}

// The server stopped playing (it went away, or the stream broke): a started
// player starts over on a new stream.
void OpusAudioPlayer::playbackFailed(std::uint64_t generation) {
  if (generation != playbackGeneration_ || !isStarted_) return;
  stopOnQueue();
  startOnQueue();
}

int OpusAudioPlayer::scheduledBuffersOnQueue() {
  std::int64_t played = playback_ ? framesWritten_ - playback_->pendingFrames() : framesWritten_;
  while (!bufferEnds_.empty() && bufferEnds_.front() <= played) bufferEnds_.pop_front();
  return static_cast<int>(bufferEnds_.size());
}

void OpusAudioPlayer::decodeAndSchedule(const Bytes& packet) {
  if (isMuted_ || packet.empty() || !decoder_) return;
  if (!isStarted_) {
    startOnQueue();
    if (!isStarted_) return;
  }
  if (scheduledBuffersOnQueue() >= maxWaitingBuffers) return;
  std::optional<int> frames = decoder_->decode(packet, output_);
  if (!frames || *frames == 0) return;
  std::size_t samples = static_cast<std::size_t>(*frames) * platform::PulsePlayback::channels;
  if (!playback_->write(std::span<const float>(output_.data(), samples))) return;
  framesWritten_ += *frames;
  bufferEnds_.push_back(framesWritten_);
  ++buffersWritten_;
}

}  // namespace varnox
