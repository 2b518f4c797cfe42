#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/Bytes.hpp"
#include "platform/base/MonotonicClock.hpp"
#include "platform/base/UniqueFd.hpp"
#include "platform/dispatch/BlockingTask.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchTimer.hpp"
#include "platform/dispatch/SocketReadWatch.hpp"
#include "transport/VarnoxEstablishedUdpLink.hpp"
#include "transport/rudp/RudpChannelCore.hpp"
#include "transport/rudp/RudpDatagram.hpp"
#include "transport/rudp/RudpSocketReader.hpp"

namespace varnox {

// A reliable, ordered stream of frames over an established UDP link, with the
// link's other datagrams (media) passed through beside it. From creation on
// the channel owns the link's socket, is its only reader and closes it when it
// closes. All its state lives on its own serial queue; the operations below
// may be called from any thread and queue their work there. Callbacks and
// read completions run on that queue. The socket is read in passes of a
// bounded number of datagrams, so that the queue's other work (handlers,
// sends, ticks, close) runs between passes however fast datagrams arrive.
class VarnoxRudpChannel : public std::enable_shared_from_this<VarnoxRudpChannel>, private RudpChannelCore::Io {
  struct Passkey {};

 public:
  using FrameHandler = RudpChannelCore::FrameHandler;
  using MediaHandler = RudpChannelCore::MediaHandler;
  using ClosedHandler = RudpChannelCore::ClosedHandler;
  using FrameCompletion = RudpChannelCore::FrameCompletion;

  static constexpr std::array<std::uint8_t, 2> rudpMagic = RudpDatagram::magic;
  static constexpr std::size_t headerLen = RudpDatagram::headerLen;
  static constexpr std::size_t maxChunk = RudpDatagram::maxChunk;

  // Takes over `socket`, the non-blocking socket that `link` borrows. Every
  // time rule reads `clock`.
  static std::shared_ptr<VarnoxRudpChannel> create(
      VarnoxEstablishedUdpLink link, platform::UniqueFd socket, MediaHandler onMediaPacket = {},
      ClosedHandler onClosed = {}, platform::MonotonicClock& clock = platform::MonotonicClock::system());
  VarnoxRudpChannel(Passkey, VarnoxEstablishedUdpLink link, platform::UniqueFd socket, MediaHandler onMediaPacket,
                    ClosedHandler onClosed, platform::MonotonicClock& clock);
  // Without a close: nothing is sent, no callback runs, and the socket is closed.
  ~VarnoxRudpChannel() override;
  VarnoxRudpChannel(const VarnoxRudpChannel&) = delete;
  VarnoxRudpChannel& operator=(const VarnoxRudpChannel&) = delete;

  void sendFrame(Bytes frame);
  // Completes exactly once: with the next frame, or with a VarnoxRudpError
  // (the channel gone, closed, or `timeoutSeconds` passed first).
  void readNextFrame(double timeoutSeconds, FrameCompletion completion);
  void setControlFrameHandler(FrameHandler handler);
  // Each handler given replaces the current one; an empty one leaves it in place.
  void setHandlers(MediaHandler onMediaPacket, ClosedHandler onClosed);
  // Sends FIN and closes.
  void close();

  // Outgoing stream bytes not yet acknowledged; 0 once everything sent is.
  std::int64_t pendingTxBytes() const;
  // One media datagram over the link; nothing once the channel is closing.
  void sendMedia(ByteView datagram);

  const VarnoxEstablishedUdpLink& link() const { return link_; }
  const std::string& tier() const { return link_.tier(); }

 private:
  void startLoops();
  void drainSocket();
  void tick();

  void send(ByteView datagram) override;
  void sendKeepalive() override;
  void publishPendingTxBytes(std::int64_t bytes) override;
  void shutDown() override;

  const VarnoxEstablishedUdpLink link_;
  // Until the loops start; then the read source owns the socket and closes it.
  platform::UniqueFd socket_;
  platform::MonotonicClock& clock_;
  platform::DispatchQueue queue_;

  mutable std::mutex fdLock_;
  bool fdClosed_ = false;
  std::int64_t pendingTxBytes_ = 0;

  std::unique_ptr<platform::SocketReadWatch> readSource_;
  std::unique_ptr<platform::DispatchTimer> timer_;
  RudpChannelCore core_;
  RudpSocketReader reader_;
};

}  // namespace varnox
