#pragma once

#include "platform/base/Bytes.hpp"

namespace varnox {

// What the session controller asks of its audio player. Every operation
// may be called from any thread and returns at once.
class SessionAudioPlayer {
 public:
  virtual ~SessionAudioPlayer() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void setMuted(bool muted) = 0;
  // One Opus packet of the host's 48 kHz stereo audio.
  virtual void enqueueOpusPacket(Bytes packet) = 0;
};

}  // namespace varnox
