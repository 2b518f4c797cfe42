/*
 * Turns datagrams, outgoing frames and timer ticks into an ordered, reliable stream of frames over
 * a lossy link. Outgoing frames are length-prefixed, queued as one byte stream, cut into numbered
 * chunks and kept in flight until a cumulative acknowledgement frees them; incoming chunks are put
 * back in order and cut into frames again. Acknowledgements make room for queued bytes and reveal
 * losses, while ticks drive timed resends, keepalives and the idle limit. Once closed_ is set
 * nothing more is sent, so a last ACK or FIN must go out before it.
 */
#include "transport/rudp/RudpChannelCore.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "core/base/ByteOrder.hpp"
#include "transport/VarnoxUdpBroker.hpp"
#include "transport/rudp/RudpDatagram.hpp"
#include "transport/rudp/RudpSeq.hpp"
#include "transport/rudp/VarnoxRudpError.hpp"

namespace varnox {
namespace {

platform::Outcome<Bytes> failure(const VarnoxRudpError& error) {
  return platform::Outcome<Bytes>::failure(std::make_exception_ptr(error));
}

bool isPunchDatagram(ByteView datagram) {
  return datagram.size() == VarnoxUdpBroker::punchDatagramLen && datagram[0] == VarnoxUdpBroker::punchMagic[0] &&
         datagram[1] == VarnoxUdpBroker::punchMagic[1];
}

}  // namespace

// The last acknowledgement starts one before the first number: with firstSeq 1 it is 0, so an ack
// of 1 counts as new. Only a reference to io is kept, so io must outlive the core.
RudpChannelCore::RudpChannelCore(VarnoxEstablishedUdpLink link, Io& io, TimePoint now, std::uint32_t firstSeq)
    : link_(std::move(link)),
      io_(io),
      nextTxSeq_(firstSeq),
      lastCumAck_(firstSeq - 1),
      expectedRxSeq_(firstSeq),
      lastRx_(now),
      lastKeepaliveTx_(now) {}

void RudpChannelCore::receive(ByteView datagram, const platform::Ipv4SocketAddress& from, TimePoint now) {
  // An empty datagram carries nothing, not even activity.
  if (closed_ || datagram.empty()) return;
  std::optional<ByteView> payload = link_.inboundPayload(datagram, from);
  if (!payload) return;
  if (isPunchDatagram(*payload)) {
    answerPunch(*payload, now);
    return;
  }
  // Punch datagrams have returned by now, so a peer that only punches does not hold off the idle
  // limit.
  lastRx_ = now;
  if (RudpDatagram::looksLikeChannelDatagram(*payload)) {
    handleRudpPacket(*payload, now);
  } else if (onMediaPacket_) {
    onMediaPacket_(*payload);
  }
}

// A peer still punching after we settled keeps probing until it hears an ack.
void RudpChannelCore::answerPunch(ByteView datagram, TimePoint now) {
  const std::optional<PunchTag>& tag = link_.punchTag();
  if (!tag || now - link_.establishedAt() >= punchAnswerWindow) return;
  // Acks get no answer, or two settled peers would keep acknowledging each other's acks.
  if (VarnoxUdpBroker::readPunchDatagram(datagram, *tag) != VarnoxUdpBroker::PunchType::probe) return;
  transmit(VarnoxUdpBroker::punchDatagram(VarnoxUdpBroker::PunchType::ack, *tag));
}

void RudpChannelCore::handleRudpPacket(ByteView datagram, TimePoint now) {
  std::optional<RudpDatagram> packet = RudpDatagram::parse(datagram);
  if (!packet) return;

  if (acknowledge(packet->ack, now)) {
    lastCumAck_ = packet->ack;
    dupAckCount_ = 0;
    flushTxWindow(now);
  } else if (packet->is(RudpKind::ack) && packet->ack == lastCumAck_ && !inFlight_.empty()) {
    // A peer repeats its ack for each chunk that arrives past a gap, so every third repeat resends
    // the first chunk it lacks, without waiting for the timer.
    ++dupAckCount_;
    if (dupAckCount_ % 3 == 0) {
      if (PendingChunk* lost = inFlight_.find(lastCumAck_ + 1)) resend(*lost, now);
    }
  }

  if (packet->is(RudpKind::fin)) {
    // Sent before closing, because transmit() is silent afterwards.
    sendAck(RudpSeq::later(packet->seq, cumulativeAck()));
    closeLocked(false);
    return;
  }
  if (packet->is(RudpKind::data)) {
    acceptData(packet->seq, packet->payload);
    // Duplicates and chunks past a gap are acknowledged too; the repeated value shows the sender
    // where the gap is.
    sendAck(cumulativeAck());
  }
}

// Only an acknowledgement after the last one and not after the newest chunk
// sent frees anything: one beyond what was sent would discard chunks the peer
// never had. This also lets the value 0 acknowledge once the numbers wrap.
bool RudpChannelCore::acknowledge(std::uint32_t ack, TimePoint now) {
  // With chunks 1 to 5 sent and 2 acknowledged, an ack of 4 frees 3 and 4, while 2 and 6 are
  // refused.
  if (!RudpSeq::after(ack, lastCumAck_) || RudpSeq::after(ack, nextTxSeq_ - 1)) return false;
  bool freed = false;
  while (!inFlight_.empty() && RudpSeq::atOrBefore(inFlight_.oldest().seq, ack)) {
    PendingChunk& chunk = inFlight_.oldest();
    // The ack of a chunk sent twice could belong to either sending, so it would give a misleading
    // time.
    if (!chunk.resent) takeRttSample(now - chunk.firstSent);
    inFlight_.popOldest();
    freed = true;
  }
  return freed;
}

void RudpChannelCore::takeRttSample(Duration sample) {
  Duration r = std::clamp(sample, minRttSample, maxRttSample);
  if (!hasRttSample_) {
    srtt_ = r;
    rttvar_ = r / 2;
    hasRttSample_ = true;
  } else {
    // The variation must be updated first, as it needs the old average. After a first sample of
    // 100 ms (average 100, variation 50, time-out 300), one of 60 ms gives variation 47.5, average
    // 95 and time-out 285 ms.
    rttvar_ = (3 * rttvar_ + std::chrono::abs(srtt_ - r)) / 4;
    srtt_ = (7 * srtt_ + r) / 8;
  }
  // A fresh sample also replaces a time-out that tick() had doubled.
  currentRto_ = std::clamp(srtt_ + 4 * rttvar_, minRto, maxRto);
}

// If 5 is expected while 6 and 7 are parked, the arrival of 5 appends all three and the next ack
// is 7. Old chunks, and early ones that find the parking full, are dropped; the latter stay
// unacknowledged, so the sender still holds them.
void RudpChannelCore::acceptData(std::uint32_t seq, ByteView payload) {
  if (seq == expectedRxSeq_) {
    rxStreamBuf_.append(payload);
    ++expectedRxSeq_;
    for (auto it = oooRx_.find(expectedRxSeq_); it != oooRx_.end(); it = oooRx_.find(expectedRxSeq_)) {
      rxStreamBuf_.append(it->second);
      oooRx_.erase(it);
      ++expectedRxSeq_;
    }
    extractFrames();
  } else if (RudpSeq::after(seq, expectedRxSeq_) && oooRx_.size() < maxOutOfOrder) {
    oooRx_.try_emplace(seq, payload.begin(), payload.end());
  }
}

void RudpChannelCore::extractFrames() {
  while (!closed_ && rxStreamBuf_.size() >= 4) {
    std::uint32_t length = readUInt32BE(rxStreamBuf_.front(4), 0);
    // Checked before the body has arrived, so an impossible length ends the channel instead of
    // waiting for bytes. The stream has no other frame marker from which to recover.
    if (length == 0 || length > maxFrameLen) {
      closeLocked(true);
      return;
    }
    if (rxStreamBuf_.size() < std::size_t{length} + 4) return;
    ByteView framed = rxStreamBuf_.front(std::size_t{length} + 4);
    // Copied before consume(), which may clear the storage that the view points into.
    Bytes frame(framed.begin() + 4, framed.end());
    rxStreamBuf_.consume(framed.size());
    deliverFrame(std::move(frame));
  }
}

// A waiting reader comes before the handler, and frames are parked only when there is neither. A
// seventeenth parked frame closes the channel, since an acknowledged frame cannot be dropped
// unnoticed.
void RudpChannelCore::deliverFrame(Bytes frame) {
  if (!frameWaiters_.empty()) {
    FrameWaiter waiter = std::move(frameWaiters_.front());
    frameWaiters_.pop_front();
    waiter.cont(platform::Outcome<Bytes>::success(std::move(frame)));
  } else if (onControlFrame_) {
    onControlFrame_(std::move(frame));
  } else if (readyFrames_.size() < maxReadyFrames) {
    readyFrames_.push_back(std::move(frame));
  } else {
    closeLocked(true);
  }
}

void RudpChannelCore::sendFrame(ByteView frame, TimePoint now) {
  if (closed_) return;
  if (frame.empty() || frame.size() > maxFrameLen) {
    closeLocked(true);
    return;
  }
  std::array<std::uint8_t, 4> prefix;
  writeBigEndian(prefix, 0, static_cast<std::uint32_t>(frame.size()));
  // Chunks ignore frame borders: with nothing else queued, a 3000-byte frame makes 3004 bytes, cut
  // into 1140, 1140 and 724.
  txQueue_.append(prefix);
  txQueue_.append(frame);
  flushTxWindow(now);
}

void RudpChannelCore::flushTxWindow(TimePoint now) {
  while (!txQueue_.empty() && !inFlight_.full()) {
    ByteView chunk = txQueue_.front(std::min(txQueue_.size(), RudpDatagram::maxChunk));
    // push() copies the chunk into its slot, so the queue may release those bytes right after.
    PendingChunk& pending = inFlight_.push(nextTxSeq_++, cumulativeAck(), chunk, now);
    txQueue_.consume(chunk.size());
    transmit(pending.datagram);
  }
  updatePendingTxBytesLocked();
}

void RudpChannelCore::updatePendingTxBytesLocked() {
  // Counts unsent and unacknowledged bytes, length prefixes included.
  io_.publishPendingTxBytes(static_cast<std::int64_t>(inFlight_.payloadBytes() + txQueue_.size()));
}

void RudpChannelCore::resend(PendingChunk& chunk, TimePoint now) {
  RudpDatagram::rewriteAck(chunk.datagram, cumulativeAck());
  transmit(chunk.datagram);
  // Restarts the wait for a timed resend, even after a fast one.
  chunk.lastSent = now;
  chunk.resent = true;
}

void RudpChannelCore::tick(TimePoint now) {
  if (closed_) return;
  if (now - lastRx_ > idleLimit) {
    closeLocked(false);
    return;
  }
  // Only the oldest chunk is timed: later ones may already be parked at the peer, and its arrival
  // lets one ack cover them all.
  if (!inFlight_.empty()) {
    PendingChunk& oldest = inFlight_.oldest();
    if (oldest.retries > maxRetries) {
      closeLocked(false);
      return;
    }
    if (now - oldest.lastSent >= currentRto_) {
      resend(oldest, now);
      ++oldest.retries;
      // Without new samples the initial wait grows from 250 ms to 500 ms, 1 s and then stays at 2
      // s.
      currentRto_ = std::min(currentRto_ * 2, maxRto);
    }
  }
  if (now - lastKeepaliveTx_ >= keepaliveInterval) {
    io_.sendKeepalive();
    // The ack counts as activity for a peer running this same code.
    sendAck(cumulativeAck());
    lastKeepaliveTx_ = now;
  }
}

std::optional<std::uint64_t> RudpChannelCore::readNextFrame(FrameCompletion completion) {
  // Looked at before closed_, so frames received before the close can still be read.
  if (!readyFrames_.empty()) {
    Bytes frame = std::move(readyFrames_.front());
    readyFrames_.pop_front();
    completion(platform::Outcome<Bytes>::success(std::move(frame)));
    return std::nullopt;
  }
  if (closed_) {
    completion(failure(VarnoxRudpError::connectionClosed()));
    return std::nullopt;
  }
  std::uint64_t id = nextWaiterId_++;
  frameWaiters_.push_back({id, std::move(completion)});
  return id;
}

// An id no longer in the list belongs to a reader already completed, so a late time-out does
// nothing.
void RudpChannelCore::expireReader(std::uint64_t id) {
  auto it = std::find_if(frameWaiters_.begin(), frameWaiters_.end(),
                         [id](const FrameWaiter& waiter) { return waiter.id == id; });
  if (it == frameWaiters_.end()) return;
  FrameWaiter waiter = std::move(*it);
  frameWaiters_.erase(it);
  waiter.cont(failure(VarnoxRudpError::handshakeFrameTimedOut()));
}

void RudpChannelCore::setControlFrameHandler(FrameHandler handler) {
  if (!handler) return;
  onControlFrame_ = std::move(handler);
  // No reader can be waiting while frames are parked, so none is passed over here.
  while (!readyFrames_.empty()) {
    Bytes frame = std::move(readyFrames_.front());
    readyFrames_.pop_front();
    onControlFrame_(std::move(frame));
  }
}

void RudpChannelCore::setHandlers(MediaHandler onMediaPacket, ClosedHandler onClosed) {
  if (onMediaPacket) onMediaPacket_ = std::move(onMediaPacket);
  if (onClosed) onClosed_ = std::move(onClosed);
}

// An ACK uses up no sequence number, and handleRudpPacket() does not read the one it carries.
void RudpChannelCore::sendAck(std::uint32_t ack) { transmit(RudpDatagram::control(RudpKind::ack, 0, ack)); }

void RudpChannelCore::transmit(ByteView datagram) {
  if (!closed_) io_.send(datagram);
}

void RudpChannelCore::closeLocked(bool sendFin) {
  if (closed_) return;
  if (sendFin) {
    RudpDatagram::Empty fin = RudpDatagram::control(RudpKind::fin, nextTxSeq_, cumulativeAck());
    // Sent twice against loss, as no tick will resend it after the close.
    transmit(fin);
    transmit(fin);
  }
  closed_ = true;
  io_.shutDown();
  // Each waiter is failed after closed_ is set and the socket side is shut down; onClosed_ comes
  // last.
  std::deque<FrameWaiter> waiters = std::move(frameWaiters_);
  frameWaiters_.clear();
  for (FrameWaiter& waiter : waiters) waiter.cont(failure(VarnoxRudpError::connectionClosed()));
  if (onClosed_) onClosed_();
}

}  // namespace varnox
