/*
 * Turns plaintext media into sealed datagrams and sends them over the session's channel or its
 * latched UDP flow. Both sending entry points prepare a buffer and end in seal, which needs
 * installed keys and a route. stop is final: it clears keys and flow, and no later call can
 * install or latch new ones.
 */
#include "host/server/MediaSendLink.hpp"

#include "platform/base/Check.hpp"

namespace varnox {

bool MediaSendLink::stopped() const {
  std::lock_guard lock(lock_);
  return stopped_;
}

void MediaSendLink::installSealing(std::uint64_t sessionId, const SymmetricKey& txKey, const SymmetricKey& rxKey) {
  std::lock_guard lock(lock_);
  if (!stopped_) tx_.emplace(sessionId, txKey, rxKey);
}

std::shared_ptr<MediaFlow> MediaSendLink::stop() {
  std::lock_guard lock(lock_);
  stopped_ = true;
  tx_.reset();
  // The move leaves flow_ null, so a second stop returns null. The flow is not cancelled here;
  // that is left to the caller.
  return std::move(flow_);
}

bool MediaSendLink::latch(const std::shared_ptr<MediaFlow>& flow, std::shared_ptr<MediaFlow>& previous) {
  std::lock_guard lock(lock_);
  // When this returns false, `previous` is left untouched.
  if (stopped_ || flow_ == flow) return false;
  previous = std::exchange(flow_, flow);
  return true;
}

bool MediaSendLink::isLatched(const MediaFlow* flow) const {
  std::lock_guard lock(lock_);
  return flow_.get() == flow;
}

bool MediaSendLink::admitFrame(bool isKeyframe) {
  std::lock_guard lock(lock_);
  // With 2 frames in flight an ordinary frame is refused, but a key frame still gets in, up to the
  // fourth.
  if (stopped_ || pendingVideoFrames_ >= (isKeyframe ? 4 : 2)) return false;
  ++pendingVideoFrames_;
  return true;
}

void MediaSendLink::frameDone() {
  std::lock_guard lock(lock_);
  // Held at 0 or above, as a negative count would admit more frames than the limit.
  pendingVideoFrames_ = std::max(pendingVideoFrames_ - 1, 0);
}

int MediaSendLink::framesInFlight() const {
  std::lock_guard lock(lock_);
  return pendingVideoFrames_;
}

void MediaSendLink::sealAndSend(UdpKind kind, ByteView plaintext, Bytes& scratch, bool mayWait) {
  // The buffer only grows, so it may be longer than the datagram; the length to send comes from
  // sealInto.
  if (scratch.size() < plaintext.size() + UdpCrypto::overhead) scratch.resize(plaintext.size() + UdpCrypto::overhead);
  seal(kind, plaintext, scratch, mayWait);
}

void MediaSendLink::sealInPlaceAndSend(UdpKind kind, MutableByteView datagram, std::size_t plaintextLength,
                                       bool mayWait) {
  VARNOX_CHECK(datagram.size() >= plaintextLength + UdpCrypto::overhead);
  seal(kind, datagram.subspan(plaintextOffset, plaintextLength), datagram, mayWait);
}

// The cipher reads the plaintext and writes the ciphertext in one pass, so
// the two may be the same bytes.
void MediaSendLink::seal(UdpKind kind, ByteView plaintext, MutableByteView out, bool mayWait) {
  std::shared_ptr<MediaFlow> flow;
  std::size_t length = 0;
  {
    std::lock_guard lock(lock_);
    if (stopped_ || !tx_ || (!channelSend_ && !flow_)) return;
    try {
      length = tx_->sealInto(kind, 0, plaintext, out);
    } catch (const std::exception&) {
      return;
    }
    // This copy keeps the flow alive once the lock is released, even if stop or latch takes it out
    // of flow_ meanwhile.
    flow = flow_;
  }
  const ByteView datagram(out.data(), length);
  // A channel goes before a latched flow, and mayWait has no effect on it.
  if (channelSend_) {
    channelSend_(datagram);
  } else if (mayWait) {
    flow->sendWaiting(datagram);
  } else {
    flow->send(datagram);
  }
}

}  // namespace varnox
