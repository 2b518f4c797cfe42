#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/Bytes.hpp"
#include "platform/dispatch/BlockingTask.hpp"
#include "transport/rudp/VarnoxRudpChannel.hpp"

namespace varnox {

// What the client needs of the reliable channel of the cloud road: frames for
// the handshake and the control messages, media datagrams beside them over
// the same link, the count of bytes it still holds, and its closing. Every
// operation may be called from any thread; handlers run on the channel's own
// queue.
class ClientChannel {
 public:
  using FrameHandler = std::function<void(Bytes)>;
  using MediaHandler = std::function<void(ByteView)>;
  using ClosedHandler = std::function<void()>;
  using FrameCompletion = std::function<void(platform::Outcome<Bytes>)>;

  virtual ~ClientChannel() = default;

  // Replaces both handlers.
  virtual void setHandlers(MediaHandler onMediaPacket, ClosedHandler onClosed) = 0;
  virtual void sendFrame(Bytes frame) = 0;
  // Completes once: with the next frame, or with the channel's error (closed,
  // gone, or no frame within the time-out).
  virtual void readNextFrame(double timeoutSeconds, FrameCompletion completion) = 0;
  // Every frame from now on, those already waiting first.
  virtual void setControlFrameHandler(FrameHandler handler) = 0;
  virtual void close() = 0;
  // Stream bytes sent and not yet acknowledged, plus those still queued.
  virtual std::int64_t pendingTxBytes() const = 0;
  // One sealed media datagram over the link; dropped once the channel closed.
  virtual void sendMedia(ByteView datagram) = 0;
  // "LAN", "P2P" or "Relay".
  virtual std::string tier() const = 0;
};

// The transport's reliable channel behind that interface.
class VarnoxRudpClientChannel final : public ClientChannel {
 public:
  explicit VarnoxRudpClientChannel(std::shared_ptr<VarnoxRudpChannel> channel) : channel_(std::move(channel)) {}

  void setHandlers(MediaHandler onMediaPacket, ClosedHandler onClosed) override {
    channel_->setHandlers(std::move(onMediaPacket), std::move(onClosed));
  }
  void sendFrame(Bytes frame) override { channel_->sendFrame(std::move(frame)); }
  void readNextFrame(double timeoutSeconds, FrameCompletion completion) override {
    channel_->readNextFrame(timeoutSeconds, std::move(completion));
  }
  void setControlFrameHandler(FrameHandler handler) override { channel_->setControlFrameHandler(std::move(handler)); }
  // The channel closes on its own queue, after its owner may have let it go;
  // a read queued behind the close holds it until the close has run (a read
  // of a closed channel completes at once).
  void close() override {
    channel_->close();
    channel_->readNextFrame(0, [keep = channel_](const platform::Outcome<Bytes>&) {});
  }
  std::int64_t pendingTxBytes() const override { return channel_->pendingTxBytes(); }
  void sendMedia(ByteView datagram) override { channel_->sendMedia(datagram); }
  std::string tier() const override { return channel_->tier(); }

 private:
  std::shared_ptr<VarnoxRudpChannel> channel_;
};

}  // namespace varnox
