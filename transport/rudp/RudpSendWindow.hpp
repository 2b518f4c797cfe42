#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/base/Bytes.hpp"

namespace varnox {

// A chunk sent and not yet acknowledged. It keeps the whole DATA datagram,
// whose payload is the chunk's own copy, so a retransmission only rewrites
// the acknowledgement field.
struct PendingChunk {
  using TimePoint = std::chrono::steady_clock::time_point;

  std::uint32_t seq = 0;
  Bytes datagram;
  TimePoint firstSent{};
  TimePoint lastSent{};
  // Timed retransmissions, which the retry limit counts. Fast resends are
  // left out: they answer duplicate acknowledgements, so the peer is alive.
  int retries = 0;
  // Sent again in any way: its acknowledgement gives no round-trip sample.
  bool resent = false;

  std::size_t payloadSize() const;
};

// The chunks in flight. Chunks are sent in sequence order and freed by
// cumulative acknowledgements, so they always form one run of consecutive
// sequence numbers: a ring of fixed slots whose buffers are reused.
class RudpSendWindow {
 public:
  using TimePoint = PendingChunk::TimePoint;
  static constexpr std::size_t capacity = 32;

  RudpSendWindow();

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == capacity; }
  // Payload bytes of all chunks in flight.
  std::size_t payloadBytes() const { return payloadBytes_; }

  // Records the next chunk: `seq` must follow the newest one. The DATA
  // datagram is encoded into the slot with `ack`, ready to send.
  PendingChunk& push(std::uint32_t seq, std::uint32_t ack, ByteView chunk, TimePoint now);
  // The chunk with the lowest sequence number.
  PendingChunk& oldest();
  void popOldest();
  // The chunk in flight under `seq`, if any.
  PendingChunk* find(std::uint32_t seq);

 private:
  PendingChunk& slot(std::size_t index) { return slots_[(head_ + index) % capacity]; }

  std::array<PendingChunk, capacity> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::size_t payloadBytes_ = 0;
};

}  // namespace varnox
