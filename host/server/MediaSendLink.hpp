#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/crypto/UdpCrypto.hpp"
#include "core/crypto/VarnoxCrypto.hpp"
#include "host/server/MediaFlow.hpp"
#include "platform/base/Bytes.hpp"

namespace varnox {

// What a session's three sending queues share, under the session's media
// lock: the stopped flag, the sealing state of outgoing datagrams, the
// latched UDP flow and the count of video frames in flight. Sealing takes the
// lock for one datagram; sending happens after it is released.
class MediaSendLink {
 public:
  // A session over a reliable channel sends media through it; a TCP session
  // through its latched flow.
  explicit MediaSendLink(std::function<void(ByteView)> channelSend = {}) : channelSend_(std::move(channelSend)) {}

  bool stopped() const;
  void installSealing(std::uint64_t sessionId, const SymmetricKey& txKey, const SymmetricKey& rxKey);
  // Sets the stopped flag, drops the sealing state and gives back the latched flow.
  std::shared_ptr<MediaFlow> stop();

  // Makes the flow the one media go to, unless stopped or already it;
  // returns whether it changed and, through `previous`, the flow it replaced.
  bool latch(const std::shared_ptr<MediaFlow>& flow, std::shared_ptr<MediaFlow>& previous);
  bool isLatched(const MediaFlow* flow) const;

  // Admits one more video frame while fewer than 2 (4 for a key frame) are in flight.
  bool admitFrame(bool isKeyframe);
  void frameDone();
  int framesInFlight() const;

  // Seals the plaintext into `scratch` (resized as needed, so a reused
  // buffer stops allocating) and sends it; nothing when stopped, without
  // keys or without a way to the viewer. A sender that may block waits
  // briefly for room in a full socket buffer.
  void sealAndSend(UdpKind kind, ByteView plaintext, Bytes& scratch, bool mayWait = false);
  // The same with no copy: `datagram` holds the plaintext from
  // plaintextOffset on, with room for the tag after it, and the datagram is
  // sealed where it lies.
  static constexpr std::size_t plaintextOffset = VarnoxCrypto::udpHeaderLen;
  void sealInPlaceAndSend(UdpKind kind, MutableByteView datagram, std::size_t plaintextLength, bool mayWait);

 private:
  // Seals under the lock and sends after it; nothing when it cannot.
  void seal(UdpKind kind, ByteView plaintext, MutableByteView out, bool mayWait);

  const std::function<void(ByteView)> channelSend_;
  mutable std::mutex lock_;
  bool stopped_ = false;
  std::optional<UdpCrypto> tx_;
  std::shared_ptr<MediaFlow> flow_;
  int pendingVideoFrames_ = 0;
};

}  // namespace varnox
