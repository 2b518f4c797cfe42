#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Bytes.hpp"

namespace varnox {

class VarnoxRudpChannel;

// What a host session uses of a reliable channel over a cloud link. Handlers
// and completions run on the channel's own queue.
class HostReliableChannel {
 public:
  virtual ~HostReliableChannel() = default;

  // The link's tier: "LAN", "P2P" or "Relay".
  virtual std::string tier() const = 0;
  virtual void sendFrame(Bytes frame) = 0;
  // The next frame, or nothing once the channel closed or `timeoutSeconds` passed.
  virtual void readNextFrame(double timeoutSeconds, std::function<void(std::optional<Bytes>)> completion) = 0;
  // Every frame that arrived before, oldest first, then each new one.
  virtual void setControlFrameHandler(std::function<void(Bytes)> handler) = 0;
  virtual void setHandlers(std::function<void(ByteView)> onMedia, std::function<void()> onClosed) = 0;
  virtual void close() = 0;
  virtual std::int64_t pendingTxBytes() const = 0;
  // One media datagram over the link, outside the reliable stream; any thread.
  virtual void sendMedia(ByteView datagram) = 0;

  static std::shared_ptr<HostReliableChannel> over(std::shared_ptr<VarnoxRudpChannel> channel);
};

}  // namespace varnox
