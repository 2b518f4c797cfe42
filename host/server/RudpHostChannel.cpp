/*
 * Lets a host session use a VarnoxRudpChannel through the HostReliableChannel interface. The
 * adapter holds nothing but a shared pointer to the channel and passes calls on, moving frames and
 * handlers instead of copying them; only readNextFrame changes the form of a result.
 */
#include "host/server/HostReliableChannel.hpp"
#include "transport/rudp/VarnoxRudpChannel.hpp"

namespace varnox {
namespace {

class RudpHostChannel final : public HostReliableChannel {
 public:
  explicit RudpHostChannel(std::shared_ptr<VarnoxRudpChannel> channel) : channel_(std::move(channel)) {}

  std::string tier() const override { return channel_->tier(); }
  void sendFrame(Bytes frame) override { channel_->sendFrame(std::move(frame)); }
  void readNextFrame(double timeoutSeconds, std::function<void(std::optional<Bytes>)> completion) override {
    // A failed outcome becomes an empty optional, so the caller does not learn the reason. The
    // lambda holds the completion but not the adapter, so a pending read does not need the adapter
    // to stay alive.
    channel_->readNextFrame(timeoutSeconds, [completion = std::move(completion)](platform::Outcome<Bytes> outcome) {
      if (!outcome.ok()) return completion(std::nullopt);
      completion(std::move(outcome.get()));
    });
  }
  void setControlFrameHandler(std::function<void(Bytes)> handler) override {
    channel_->setControlFrameHandler(std::move(handler));
  }
  void setHandlers(std::function<void(ByteView)> onMedia, std::function<void()> onClosed) override {
    channel_->setHandlers(std::move(onMedia), std::move(onClosed));
  }
  void close() override { channel_->close(); }
  std::int64_t pendingTxBytes() const override { return channel_->pendingTxBytes(); }
  void sendMedia(ByteView datagram) override { channel_->sendMedia(datagram); }

 private:
  std::shared_ptr<VarnoxRudpChannel> channel_;
};

}  // namespace

std::shared_ptr<HostReliableChannel> HostReliableChannel::over(std::shared_ptr<VarnoxRudpChannel> channel) {
  return std::make_shared<RudpHostChannel>(std::move(channel));
}

}  // namespace varnox
