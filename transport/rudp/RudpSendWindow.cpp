/*
 * Holds sent chunks in a ring until they are acknowledged. Chunks enter at the back in sequence
 * order and leave at the front, so a number's distance from the oldest gives its slot.
 */
#include "transport/rudp/RudpSendWindow.hpp"

#include <algorithm>

#include "platform/base/Check.hpp"
#include "transport/rudp/RudpDatagram.hpp"
#include "transport/rudp/RudpSeq.hpp"

namespace varnox {

// Valid only for a slot that push() has filled; on an empty datagram the subtraction would wrap.
std::size_t PendingChunk::payloadSize() const { return datagram.size() - RudpDatagram::headerLen; }

RudpSendWindow::RudpSendWindow() {
  // Room for the largest datagram up front, so push() never reallocates.
  for (PendingChunk& chunk : slots_) chunk.datagram.reserve(RudpDatagram::maxLen);
}

PendingChunk& RudpSendWindow::push(std::uint32_t seq, std::uint32_t ack, ByteView chunk, TimePoint now) {
  VARNOX_CHECK(!full() && chunk.size() <= RudpDatagram::maxChunk);
  // With oldest 5 and three chunks held, only 8 may follow; find() depends on this.
  VARNOX_CHECK(empty() || seq == oldest().seq + static_cast<std::uint32_t>(count_));
  PendingChunk& out = slot(count_);
  ++count_;
  out.seq = seq;
  out.datagram.resize(RudpDatagram::headerLen + chunk.size());
  RudpDatagram::writeHeader(out.datagram, RudpKind::data, seq, ack, chunk.size());
  std::copy(chunk.begin(), chunk.end(), out.datagram.begin() + RudpDatagram::headerLen);
  out.firstSent = now;
  out.lastSent = now;
  out.retries = 0;
  out.resent = false;
  payloadBytes_ += chunk.size();
  return out;
}

PendingChunk& RudpSendWindow::oldest() {
  VARNOX_CHECK(!empty());
  return slots_[head_];
}

void RudpSendWindow::popOldest() {
  // Must precede the move of head_, which changes what oldest() returns.
  payloadBytes_ -= oldest().payloadSize();
  head_ = (head_ + 1) % capacity;
  --count_;
}

PendingChunk* RudpSendWindow::find(std::uint32_t seq) {
  if (empty()) return nullptr;
  // The signed difference works across the wrap: from oldest 0xFFFFFFFE, number 1 is at offset 3.
  std::int32_t offset = RudpSeq::diff(seq, oldest().seq);
  if (offset < 0 || static_cast<std::size_t>(offset) >= count_) return nullptr;
  return &slot(static_cast<std::size_t>(offset));
}

}  // namespace varnox
