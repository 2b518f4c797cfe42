#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>

#include "platform/base/Bytes.hpp"
#include "platform/dispatch/BlockingTask.hpp"
#include "platform/net/Ipv4SocketAddress.hpp"
#include "transport/VarnoxEstablishedUdpLink.hpp"
#include "transport/rudp/RudpByteQueue.hpp"
#include "transport/rudp/RudpSendWindow.hpp"

namespace varnox {

// A pending read of the next frame; it completes exactly once.
struct FrameWaiter {
  std::uint64_t id = 0;
  std::function<void(platform::Outcome<Bytes>)> cont;
};

// The reliable channel's rules without sockets, queues or a clock: datagrams
// as read from the socket, frames to send and timer ticks go in, each with
// the time it happens; datagrams to send, frames and media datagrams come
// out. It belongs to one executor. Its callbacks run inside the step that
// produced them and must not call into it again.
class RudpChannelCore {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = TimePoint::duration;
  using FrameHandler = std::function<void(Bytes)>;
  using MediaHandler = std::function<void(ByteView)>;
  using ClosedHandler = std::function<void()>;
  using FrameCompletion = std::function<void(platform::Outcome<Bytes>)>;

  static constexpr std::size_t maxFrameLen = 524288;
  static constexpr std::size_t maxOutOfOrder = 128;
  static constexpr std::size_t maxReadyFrames = 16;
  static constexpr int maxRetries = 15;
  static constexpr Duration idleLimit = std::chrono::seconds(45);
  static constexpr Duration keepaliveInterval = std::chrono::seconds(8);
  static constexpr Duration punchAnswerWindow = std::chrono::seconds(5);
  static constexpr Duration initialRto = std::chrono::milliseconds(250);
  static constexpr Duration minRto = std::chrono::milliseconds(50);
  static constexpr Duration maxRto = std::chrono::seconds(2);
  static constexpr Duration minRttSample = std::chrono::milliseconds(2);
  static constexpr Duration maxRttSample = std::chrono::seconds(2);

  // The socket side of the channel.
  class Io {
   public:
    virtual ~Io() = default;
    // One datagram over the link, unless closing has begun.
    virtual void send(ByteView datagram) = 0;
    // The link's own keepalive (the relay's, on a relayed link), unless closing has begun.
    virtual void sendKeepalive() = 0;
    virtual void publishPendingTxBytes(std::int64_t bytes) = 0;
    // Closing has begun: no datagram may leave any more; stop the timer and
    // the reader, which closes the socket.
    virtual void shutDown() = 0;
  };

  // Both directions number their first chunk `firstSeq`; peers must agree on it.
  RudpChannelCore(VarnoxEstablishedUdpLink link, Io& io, TimePoint now, std::uint32_t firstSeq = 1);

  // One datagram as read from the socket, from any source.
  void receive(ByteView datagram, const platform::Ipv4SocketAddress& from, TimePoint now);
  // The 25 ms timer.
  void tick(TimePoint now);

  // Frames of 0 bytes or above maxFrameLen are refused: the peer would end
  // the channel on them, so it ends here, with FIN, before the stream is spoiled.
  void sendFrame(ByteView frame, TimePoint now);
  // Completes at once with the oldest unread frame, or with "Connection
  // closed" on a closed channel; otherwise the reader waits, and its id is
  // returned for its time-out.
  std::optional<std::uint64_t> readNextFrame(FrameCompletion completion);
  // The reader's time-out: it fails with "Handshake frame timed out" if it still waits.
  void expireReader(std::uint64_t id);
  // Hands over the unread frames first, oldest first. An empty handler is ignored.
  void setControlFrameHandler(FrameHandler handler);
  // Each handler given replaces the current one; an empty one leaves it in place.
  void setHandlers(MediaHandler onMediaPacket, ClosedHandler onClosed);
  void close() { closeLocked(true); }

  bool closed() const { return closed_; }
  const VarnoxEstablishedUdpLink& link() const { return link_; }

 private:
  void answerPunch(ByteView datagram, TimePoint now);
  void handleRudpPacket(ByteView datagram, TimePoint now);
  bool acknowledge(std::uint32_t ack, TimePoint now);
  void takeRttSample(Duration sample);
  void acceptData(std::uint32_t seq, ByteView payload);
  void extractFrames();
  void deliverFrame(Bytes frame);
  void flushTxWindow(TimePoint now);
  void updatePendingTxBytesLocked();
  void resend(PendingChunk& chunk, TimePoint now);
  void sendAck(std::uint32_t ack);
  void transmit(ByteView datagram);
  void closeLocked(bool sendFin);
  std::uint32_t cumulativeAck() const { return expectedRxSeq_ - 1; }

  VarnoxEstablishedUdpLink link_;
  Io& io_;
  FrameHandler onControlFrame_;
  MediaHandler onMediaPacket_;
  ClosedHandler onClosed_;
  bool closed_ = false;

  RudpByteQueue txQueue_;
  RudpSendWindow inFlight_;
  std::uint32_t nextTxSeq_;
  Duration srtt_{};
  Duration rttvar_{};
  Duration currentRto_ = initialRto;
  bool hasRttSample_ = false;
  std::uint32_t lastCumAck_;
  int dupAckCount_ = 0;

  std::uint32_t expectedRxSeq_;
  std::unordered_map<std::uint32_t, Bytes> oooRx_;
  RudpByteQueue rxStreamBuf_;
  std::deque<Bytes> readyFrames_;
  std::deque<FrameWaiter> frameWaiters_;
  std::uint64_t nextWaiterId_ = 1;

  TimePoint lastRx_;
  TimePoint lastKeepaliveTx_;
};

}  // namespace varnox
