#pragma once

#include <cstdint>
#include <optional>

#include "core/crypto/SessionKeys.hpp"
#include "core/crypto/UdpCrypto.hpp"
#include "core/media/CursorPosDecoder.hpp"
#include "core/media/ReassembledVideoFrame.hpp"
#include "core/media/VideoReassembler.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/base/MonotonicClock.hpp"

namespace varnox {

// The viewer's side of a session's media datagrams: the datagram cipher and
// the video reassembler, and the routing of what opens by its kind. It has no
// lock and no queue of its own: the client keeps it on its UDP queue. A
// datagram costs one authenticated decryption into a buffer kept for the
// next one and, for video, one reassembly step; nothing else is allocated.
class MediaReceivePath {
 public:
  // Where opened media goes; called inside receive.
  class Sink {
   public:
    virtual void videoFrame(ReassembledVideoFrame frame) = 0;
    // A fragment showed that the host must send a key frame; reported before
    // the frame that the same fragment completed, if any.
    virtual void keyFrameNeeded() = 0;
    virtual void audioPacket(ByteView opus, std::uint64_t ptsUs) = 0;
    virtual void cursorPosition(const CursorPos& position) = 0;

   protected:
    ~Sink() = default;
  };

  // Fragments are stamped with the clock, which must outlive this.
  explicit MediaReceivePath(platform::MonotonicClock& clock = platform::MonotonicClock::coarse());

  // A new session's cipher (sealing with the viewer-to-host key, opening with
  // the other, counters and replay window fresh) and an empty reassembler.
  void install(std::uint64_t sessionId, const SessionKeys& keys);
  // No cipher: every datagram is dropped and nothing can be sealed.
  void clear();
  bool hasKeys() const { return crypto_.has_value(); }

  // The sealed datagram, or nothing without keys or once the send counter is
  // used up. Every call that seals uses up a counter value.
  std::optional<Bytes> seal(UdpKind kind, ByteView payload);

  // One received datagram. Anything that does not open (short, foreign,
  // forged, replayed) or does not read is dropped without a trace.
  void receive(ByteView datagram, Sink& sink) { receive(datagram, clock_.now(), sink); }
  // The datagrams of one read pass arrived together: the clock is read once
  // at the start of the pass, and every datagram of it is stamped with that.
  void beginPass() { passTime_ = clock_.now(); }
  void receiveInPass(ByteView datagram, Sink& sink) { receive(datagram, passTime_, sink); }

  VideoReassembler& reassembler() { return reassembler_; }
  const VideoReassembler& reassembler() const { return reassembler_; }

 private:
  void receive(ByteView datagram, platform::MonotonicClock::TimePoint receivedAt, Sink& sink);

  platform::MonotonicClock& clock_;
  platform::MonotonicClock::TimePoint passTime_{};
  std::optional<UdpCrypto> crypto_;
  VideoReassembler reassembler_;
  Bytes plaintext_;
};

}  // namespace varnox
