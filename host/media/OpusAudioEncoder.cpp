/*
 * Turns buffers of captured sound into a steady run of equal chunks and hands each encoded packet
 * to onOpusPacket. append only queues the buffer; on the queue appendOnQueue brings it to
 * interleaved stereo, adds it to the samples left over from earlier buffers, and passes every full
 * chunk that is not in a long silence to encodeChunk. What is short of a chunk waits for the next
 * buffer.
 */
#include "host/media/OpusAudioEncoder.hpp"

#include <algorithm>
#include <cmath>

namespace varnox {
namespace {

// 960 samples for each of 2 channels: 1920 floats, which at 48 kHz last the 20000 µs of chunkUs.
constexpr std::size_t chunkFloats = OpusAudioEncoder::frameSamplesPerChannel * OpusAudioEncoder::channels;
constexpr std::uint64_t chunkUs = 20000;
constexpr float silencePeak = 0.0001f;
constexpr int silentChunksSent = 20;

}  // namespace

OpusAudioEncoder::OpusAudioEncoder()
    : queue_("audio encoding"), converter_(platform::OpusPacketEncoder::create(48000, channels, bitsPerSecond)) {
  pcmRing_.reserve(chunkFloats * 2);
}

OpusAudioEncoder::~OpusAudioEncoder() {
  // Runs behind the buffers already queued, so none of them finds the converter gone.
  queue_.sync([this] { converter_.reset(); });
}

void OpusAudioEncoder::append(platform::AudioSampleBuffer buffer) {
  queue_.async([this, buffer = std::move(buffer)] { appendOnQueue(buffer); });
}

void OpusAudioEncoder::appendOnQueue(const platform::AudioSampleBuffer& buffer) {
  if (!converter_ || buffer.sampleCount <= 0) return;
  const std::vector<std::vector<float>>& lists = buffer.buffers;
  // Separate left and right lists are interleaved up to the shortest length, so neither is read
  // past its end.
  if (lists.size() >= 2 && !lists[0].empty() && !lists[1].empty()) {
    std::size_t count = std::min({lists[0].size(), lists[1].size(), static_cast<std::size_t>(buffer.sampleCount)});
    for (std::size_t i = 0; i < count; ++i) {
      pcmRing_.push_back(lists[0][i]);
      pcmRing_.push_back(lists[1][i]);
    }
  } else if (lists.size() == 1 && !lists[0].empty()) {
    if (buffer.channelCount >= 2) {
      pcmRing_.insert(pcmRing_.end(), lists[0].begin(), lists[0].end());
    } else {
      // Mono is doubled, since the chunks are counted in stereo floats.
      for (float sample : lists[0]) {
        pcmRing_.push_back(sample);
        pcmRing_.push_back(sample);
      }
    }
  }

  // A buffer without a time continues 20 ms after the last chunk.
  std::uint64_t pts = lastEmittedPtsUs_ + chunkUs;
  if (buffer.presentationTime) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(*buffer.presentationTime).count();
    pts = us < 0 ? 0 : static_cast<std::uint64_t>(us);
  }
  // Stamps always increase.
  if (pts <= lastEmittedPtsUs_) pts = lastEmittedPtsUs_ + chunkUs;

  // Used chunks are counted here and erased once at the end: 2048 floats give one chunk and leave
  // 128.
  std::size_t taken = 0;
  while (pcmRing_.size() - taken >= chunkFloats) {
    const float* chunk = pcmRing_.data() + taken;
    taken += chunkFloats;
    float peak = 0;
    for (std::size_t i = 0; i < chunkFloats; ++i) peak = std::max(peak, std::fabs(chunk[i]));
    if (peak >= silencePeak) {
      consecutiveSilentFrames_ = 0;
      encodeChunk(chunk, pts);
    } else if (++consecutiveSilentFrames_ <= silentChunksSent) {
      encodeChunk(chunk, pts);
    }
    // Moves on for unsent silence too, so the gap shows in the stamps.
    lastEmittedPtsUs_ = pts;
    pts += chunkUs;
  }
  pcmRing_.erase(pcmRing_.begin(), pcmRing_.begin() + static_cast<std::ptrdiff_t>(taken));
}

void OpusAudioEncoder::encodeChunk(const float* chunk, std::uint64_t ptsUs) {
  std::optional<std::size_t> length = converter_->encode(chunk, frameSamplesPerChannel, packet_);
  if (!length || *length == 0) return;
  if (onOpusPacket) onOpusPacket(ByteView(packet_.data(), *length), ptsUs);
}

}  // namespace varnox
